// Routing on real paths with the browser's history; the server answers every client path
// with the page itself.
import type { ComponentChildren } from "preact";
import { create_store, use_store } from "../lib/store";

export interface Place {
  path: string;
  search: string;
}

const here = (): Place => ({ path: window.location.pathname, search: window.location.search });

const place_store = create_store<Place>(here());

if (typeof window !== "undefined") window.addEventListener("popstate", () => place_store.set(here()));

export function navigate(to: string, { replace = false } = {}): void {
  if (replace) history.replaceState(null, "", to);
  else history.pushState(null, "", to);
  place_store.set(here());
}

export const use_place = () => use_store(place_store);
export const current_place = () => place_store.get();

interface LinkProps {
  href: string;
  class?: string;
  title?: string;
  "aria-current"?: "page";
  children?: ComponentChildren;
}

// An in-app link: an ordinary anchor whose plain left click changes the route in place.
export function Link({ href, ...rest }: LinkProps) {
  return (
    <a
      href={href}
      {...rest}
      onClick={(e) => {
        if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
        e.preventDefault();
        navigate(href);
      }}
    />
  );
}
