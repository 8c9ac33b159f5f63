// The side menu's groups and entries, kept to what the person's role allows.
import { role_rules, type Role, type RoleCheck } from "../lib/roles";
import type { IconName } from "../ui/icons";

export interface NavEntry {
  to: string;
  label: string;
  icon: IconName;
  badge?: "ready";
}

export interface NavGroup {
  id: string;
  label: string;
  icon: IconName;
  entries: NavEntry[];
}

type Allowed = (role: Role, waitersTakePayment: boolean) => boolean;
const rule = (check: RoleCheck): Allowed => (role, w) => role_rules[check](role, w);
const everyone: Allowed = () => true;

interface EntrySpec extends Omit<NavEntry, "label"> {
  label: string | ((role: Role) => string);
  allowed: Allowed;
}

const GROUPS: { id: string; label: string; icon: IconName; entries: EntrySpec[] }[] = [
  {
    id: "service",
    label: "Service",
    icon: "bell",
    entries: [
      { to: "/floor", label: "Floor", icon: "grid", allowed: rule("order") },
      { to: "/orders", label: "Orders", icon: "receipt", allowed: rule("order") },
      { to: "/ready", label: "Ready to serve", icon: "check", badge: "ready", allowed: rule("order") },
      { to: "/bookings", label: "Bookings", icon: "calendar", allowed: rule("order") },
      { to: "/door", label: "Door", icon: "door", allowed: rule("pay") },
      { to: "/kitchen", label: "Kitchen & bar", icon: "flame", allowed: everyone },
    ],
  },
  {
    id: "money",
    label: "Money",
    icon: "money",
    entries: [
      { to: "/drawers", label: "Drawers", icon: "cash", allowed: rule("pay") },
      { to: "/sales", label: "Sales", icon: "money", allowed: rule("sales") },
      { to: "/reports", label: "Day report", icon: "clipboard", allowed: rule("manage") },
      { to: "/sales-reports", label: "Sales reports", icon: "chart", allowed: rule("manage") },
    ],
  },
  {
    id: "stock",
    label: "Stock",
    icon: "box",
    entries: [
      {
        to: "/stock",
        label: (role) => (role_rules.manage(role) ? "Stock" : "Stock count"),
        icon: "box",
        allowed: rule("count"),
      },
      { to: "/stock-reports", label: "Stock reports", icon: "chart", allowed: rule("manage") },
      { to: "/stock-setup", label: "Stock setup", icon: "setup", allowed: rule("manage") },
    ],
  },
  {
    id: "setup",
    label: "Setup",
    icon: "gear",
    entries: [
      { to: "/menu", label: "Menu", icon: "book", allowed: rule("manage") },
      { to: "/staff", label: "Staff", icon: "users", allowed: rule("admin") },
      { to: "/settings", label: "Settings", icon: "gear", allowed: rule("admin") },
      { to: "/zelwyn", label: "Zelwyn connection", icon: "link", allowed: rule("manage") },
    ],
  },
];

export const TONIGHT: NavEntry = { to: "/dashboard", label: "Tonight", icon: "home" };

export function nav_groups(role: Role, waitersTakePayment: boolean): NavGroup[] {
  return GROUPS.map((g) => ({
    id: g.id,
    label: g.label,
    icon: g.icon,
    entries: g.entries
      .filter((e) => e.allowed(role, waitersTakePayment))
      .map(({ allowed: _, label, ...e }) => ({ ...e, label: typeof label === "function" ? label(role) : label })),
  })).filter((g) => g.entries.length > 0);
}

export const group_of = (groups: NavGroup[], path: string) =>
  groups.find((g) => g.entries.some((e) => e.to === path))?.id ?? null;
