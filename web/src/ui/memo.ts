// A component drawn again only when a prop has changed (compared one by one), without loading
// the whole React compatibility layer for it.
import { createElement, type Component, type FunctionComponent } from "preact";

function props_changed(this: Component, next: Record<string, unknown>): boolean {
  const now = this.props as Record<string, unknown>;
  for (const key in now) if (now[key] !== next[key]) return true;
  for (const key in next) if (!(key in now)) return true;
  return false;
}

export function memo<P extends object>(draw: FunctionComponent<P>): FunctionComponent<P> {
  return function Memoed(this: Component, props: P) {
    this.shouldComponentUpdate = props_changed;
    return createElement(draw, props);
  };
}
