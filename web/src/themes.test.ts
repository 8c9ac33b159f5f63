// @vitest-environment node
// Every colour theme keeps its words readable: WCAG AA, 4.5:1, for each pair of text and
// background colour the style sheet puts together.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { contrast_ratio } from "./lib/contrast";
import { THEMES } from "./lib/venue";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8");

function variables(block: string): Record<string, string> {
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

function theme_colours(id: string): Record<string, string> {
  const base = variables(/:root\s*\{([^}]*)\}/.exec(css)![1]);
  if (!id) return base;
  const block = new RegExp(`\\[data-theme="${id}"\\]\\s*\\{([^}]*)\\}`).exec(css);
  expect(block, `a block for the theme "${id}"`).not.toBeNull();
  return { ...base, ...variables(block![1]) };
}

// [words, background]: where the style sheet sets one on the other.
const PAIRS = [
  ["text", "bg"],
  ["text", "surface"],
  ["text", "surface-2"],
  ["muted", "bg"],
  ["muted", "surface"],
  ["muted", "surface-2"],
  ["error", "bg"],
  ["error", "surface"],
  ["error", "surface-2"],
  ["accent", "bg"], // links
  ["accent", "surface"],
  ["accent-text", "accent"], // buttons, chips, the current menu entry
  ["side-text", "side"],
  ["side-muted", "side"],
  ["ok-text", "ok"], // the menu's badge
  ["warn-text", "warn-bg"], // the offline banner
  // an item's status on the bill and a kitchen ticket's age
  ...(["new", "preparing", "ready", "served", "late"] as const).flatMap((s) => [
    [`status-${s}`, "surface"] as const,
    [`status-${s}`, "bg"] as const,
    ["badge-text", `badge-${s}`] as const, // the kitchen's status badges
  ]),
] as const;

describe.each(THEMES.map((t) => [t.label, t.id]))("the %s theme", (_, id) => {
  const colours = theme_colours(id);
  it.each(PAIRS)("%s on %s reaches 4.5:1", (fg, bg) => {
    for (const c of [colours[fg], colours[bg]]) expect(c).toMatch(/^#[0-9a-f]{6}$/i);
    expect(contrast_ratio(colours[fg], colours[bg])).toBeGreaterThanOrEqual(4.5);
  });
});

it("measures contrast as WCAG does", () => {
  expect(contrast_ratio("#000000", "#ffffff")).toBeCloseTo(21, 5);
  expect(contrast_ratio("#ffffff", "#777777")).toBeCloseTo(4.48, 2);
  expect(contrast_ratio("#e0461b", "#ffffff")).toBeCloseTo(contrast_ratio("#ffffff", "#e0461b"), 10);
});
