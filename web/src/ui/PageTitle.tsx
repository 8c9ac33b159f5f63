import type { ComponentChildren } from "preact";
import { Icon, type IconName } from "./icons";

// A screen's heading: an icon and the words.
export function PageTitle({ icon, children }: { icon: IconName; children: ComponentChildren }) {
  return (
    <h1 class="page-title">
      <Icon name={icon} size={26} />
      <span>{children}</span>
    </h1>
  );
}
