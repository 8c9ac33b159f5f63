// Everything around a signed-in screen: the side menu, the top bar and the owner's fix dialog.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Link, use_place } from "../app/router";
import type { User } from "../app/session";
import { APP_VERSION } from "../lib/api";
import { role_rules } from "../lib/roles";
import { use_settings } from "../lib/venue";
import { ROLE_WORDS, word } from "../lib/words";
import { Guard } from "../ui/Guard";
import { Icon } from "../ui/icons";
import { Logo } from "../ui/Logo";
import { use_media } from "../ui/media";
import { ThemeSwitcher } from "../ui/ThemeSwitcher";
import { FixRequestDialog } from "./FixRequestDialog";
import { contact_lines, use_maker } from "./maker";
import { TONIGHT, group_of, nav_groups, type NavEntry } from "./nav";
import { use_ready_count } from "./ready";

// Below this width the side menu hides behind "Open menu" (the style sheet's own breakpoint).
const NARROW = "(max-width: 1100px)";

let last = "/";
// The last screen shown outside the maker page, for its way back.
export const last_screen = () => last;

interface AppFrameProps {
  user: User;
  on_sign_out: () => void;
  children: ComponentChildren;
}

function EntryLink({ entry, current, badge }: { entry: NavEntry; current: boolean; badge?: number }) {
  return (
    <Link href={entry.to} class={current ? "nav-entry current" : "nav-entry"} aria-current={current ? "page" : undefined}>
      <Icon name={entry.icon} />
      <span>{entry.label}</span>
      {badge !== undefined && badge > 0 && <span class="badge">{badge}</span>}
    </Link>
  );
}

export function AppFrame({ user, on_sign_out, children }: AppFrameProps) {
  const { path } = use_place();
  const settings = use_settings();
  const maker = use_maker();
  const groups = useMemo(() => nav_groups(user.role, settings.waitersTakePayment), [user.role, settings.waitersTakePayment]);
  const takes_orders = role_rules.order(user.role);
  const ready = use_ready_count(takes_orders, user.role === "WAITER");
  const [open_group, set_open_group] = useState(() => group_of(groups, path) ?? "money");
  const [menu_open, set_menu_open] = useState(false);
  const narrow = use_media(NARROW);
  const side = useRef<HTMLElement>(null);
  const open_button = useRef<HTMLButtonElement>(null);
  const close_button = useRef<HTMLButtonElement>(null);
  const was_open = useRef(false);

  // The opened menu takes the focus and Escape; closing it gives the focus back to "Open menu",
  // unless someone has already put it elsewhere.
  useEffect(() => {
    if (menu_open) {
      close_button.current?.focus();
      const on_key = (e: KeyboardEvent) => {
        if (e.key === "Escape") set_menu_open(false);
      };
      document.addEventListener("keydown", on_key);
      was_open.current = true;
      return () => document.removeEventListener("keydown", on_key);
    }
    if (!was_open.current) return;
    was_open.current = false;
    const focused = document.activeElement;
    if (!focused || focused === document.body || side.current?.contains(focused)) open_button.current?.focus();
  }, [menu_open]);

  useEffect(() => {
    const g = group_of(groups, path);
    if (g) set_open_group(g);
    set_menu_open(false);
    if (!path.startsWith("/zelwyn")) last = path;
  }, [path, groups]);

  const entry = (e: NavEntry) => (
    <EntryLink key={e.to} entry={e} current={e.to === path} badge={e.badge === "ready" ? ready : undefined} />
  );

  return (
    <div class={menu_open ? "frame menu-open" : "frame"}>
      {/* A closed menu on a narrow screen is out of reach: no Tab stops, nothing to read out. */}
      <nav ref={side} class="side" aria-label="Main menu" inert={narrow && !menu_open}>
        <button
          ref={close_button}
          type="button"
          class="icon-button close-menu"
          aria-label="Close menu"
          onClick={() => set_menu_open(false)}
        >
          <Icon name="close" />
        </button>
        <div class="brand">
          <Logo height={44} tile />
          <div>
            <div class="brand-venue">{settings.venueName}</div>
            <div class="brand-product">Tapfold</div>
          </div>
        </div>
        <div class="nav-list">
          {entry(TONIGHT)}
          {groups.map((g) => {
            if (g.entries.length === 1) return entry(g.entries[0]);
            const open = g.id === open_group;
            const holds_current = g.entries.some((e) => e.to === path);
            return (
              <div key={g.id} class={holds_current ? "nav-group current" : "nav-group"}>
                <button
                  type="button"
                  class="nav-group-head"
                  aria-expanded={open}
                  onClick={() => set_open_group(open ? "" : g.id)}
                >
                  <Icon name={g.icon} />
                  <span>{g.label}</span>
                  <Icon name="chevron" size={16} class="chevron" />
                </button>
                {open && <div class="nav-group-body">{g.entries.map(entry)}</div>}
              </div>
            );
          })}
        </div>
        <div class="side-foot">
          <ThemeSwitcher />
          <Link href="/about" class="muted small">
            Tapfold v{APP_VERSION}
          </Link>
          <Link href="/about" class="maker-card">
            <span class="maker-by small">Made by</span>
            <strong>{maker.name}</strong>
            {contact_lines(maker).map((c) => (
              <span key={c} class="small">
                {c}
              </span>
            ))}
          </Link>
        </div>
      </nav>
      {menu_open && <div class="side-scrim" onClick={() => set_menu_open(false)} />}
      <div class="main">
        <header class="topbar">
          <button
            ref={open_button}
            type="button"
            class="icon-button open-menu"
            aria-label="Open menu"
            aria-expanded={menu_open}
            onClick={() => set_menu_open(true)}
          >
            <Icon name="menu" />
          </button>
          <div class="who">
            <strong>{user.name}</strong> <span class="muted">{word(ROLE_WORDS, user.role)}</span>
          </div>
          <Link href="/account" class="button ghost small" title="Change my PIN">
            <Icon name="key" size={16} /> My PIN
          </Link>
          <button type="button" class="button ghost small" title="Sign out so the next person can sign in" onClick={on_sign_out}>
            <Icon name="lock" size={16} /> Lock
          </button>
        </header>
        <main class="content">{children}</main>
      </div>
      {user.role === "ADMIN" && (
        <Guard>
          <FixRequestDialog />
        </Guard>
      )}
    </div>
  );
}
