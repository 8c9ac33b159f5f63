import type { IconName } from "./icons";
import { Icon } from "./icons";

export interface Tab<K extends string> {
  key: K;
  label: string;
  icon?: IconName;
}

interface TabsProps<K extends string> {
  tabs: readonly Tab<K>[];
  current: K;
  on_choose: (key: K) => void;
}

export function Tabs<K extends string>({ tabs, current, on_choose }: TabsProps<K>) {
  return (
    <div class="tabs" role="tablist">
      {tabs.map((t) => (
        <button
          key={t.key}
          type="button"
          role="tab"
          aria-selected={t.key === current}
          class={t.key === current ? "tab on" : "tab"}
          onClick={() => on_choose(t.key)}
        >
          {t.icon && <Icon name={t.icon} size={18} />}
          {t.label}
        </button>
      ))}
    </div>
  );
}
