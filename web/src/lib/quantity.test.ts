import { describe, expect, it } from "vitest";
import { entry_boxes, format_quantity, plural_unit, quantity_of } from "./quantity";

const CRATE = [{ name: "crate", factor: 24 }];

describe("quantities in bigger units", () => {
  it.each([
    [50, "bottle", CRATE, "2 crates 2 bottles"],
    [48, "bottle", CRATE, "2 crates"],
    [0, "bottle", CRATE, "0 bottles"],
    [-1, "bottle", CRATE, "−1 bottle"],
    [-26, "bottle", CRATE, "−1 crate 2 bottles"],
    [2.5, "tot", [], "2.5 tots"],
    [1.23456, "kg", [], "1.235 kgs"],
    [-0.0001, "bottle", [], "0 bottles"],
    [61, "tot", [{ name: "tot", factor: 1.5 }, { name: "bottle", factor: 30 }], "2 bottles 1 tot"],
  ])("%s %s reads %s", (q, base, units, text) => {
    expect(format_quantity(q, base, units)).toBe(text);
  });

  it.each([
    [2, "glass", "glasses"],
    [2, "box", "boxes"],
    [2, "bunch", "bunches"],
    [2, "dish", "dishes"],
    [2, "kegs", "kegs"],
    [1, "glass", "glass"],
    [-1, "crate", "crate"],
    [0, "crate", "crates"],
  ])("%i %s: %s", (n, name, plural) => {
    expect(plural_unit(n, name)).toBe(plural);
  });

  it("adds the boxes up in base units, reading nothing as null and an unreadable box as 0", () => {
    const boxes = entry_boxes("bottle", CRATE);
    expect(boxes.map((b) => b.name)).toEqual(["crate", "bottle"]);
    expect(quantity_of(["1", "3"], boxes)).toBe(27);
    expect(quantity_of(["", ""], boxes)).toBeNull();
    expect(quantity_of(["x", "0.5"], boxes)).toBe(0.5);
    expect(quantity_of(["", "0.33333"], boxes)).toBe(0.333);
  });
});
