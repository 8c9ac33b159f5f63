import type { ComponentChildren } from "preact";
import { PageTitle } from "../ui/PageTitle";
import type { IconName } from "../ui/icons";

// A screen whose content is still to come: its title only.
export function Placeholder({ title, icon, children }: { title: string; icon: IconName; children?: ComponentChildren }) {
  return (
    <section class="screen">
      <PageTitle icon={icon}>{title}</PageTitle>
      {children}
    </section>
  );
}
