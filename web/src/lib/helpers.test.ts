import { describe, expect, it } from "vitest";
import { greeting, initials } from "../signin/greeting";
import { sign_in_message } from "../signin/SignInScreen";
import { live_quantity } from "./bill";
import { centre_square, fit_within } from "./images";
import { device_bar_of, set_device_bar } from "./venue";

describe("live_quantity", () => {
  it.each([
    [{ kind: "ITEM", quantity: 5, voidedQuantity: 1, movedQuantity: 2 }, 2],
    [{ kind: "ITEM", quantity: 3 }, 3],
    [{ kind: "VOID", quantity: 1 }, 0],
    [{ kind: "MOVE", quantity: 2 }, 0],
  ])("%o is %i", (line, n) => expect(live_quantity(line)).toBe(n));
});

describe("device bar", () => {
  it("reads as none once the stored bar is no longer among the bars", () => {
    set_device_bar(3);
    expect(localStorage.getItem("tapfold.deviceBar")).toBe("3");
    expect(device_bar_of([{ id: 2 }, { id: 3 }])).toBe(3);
    expect(device_bar_of([{ id: 2 }])).toBeNull();
    set_device_bar(null);
    expect(localStorage.getItem("tapfold.deviceBar")).toBeNull();
  });
});

describe("sign-in", () => {
  it.each([
    [4, "Good evening", "moon"],
    [5, "Good morning", "sun"],
    [11, "Good morning", "sun"],
    [12, "Good afternoon", "sun"],
    [17, "Good evening", "sunset"],
    [19, "Good evening", "sunset"],
    [20, "Good evening", "moon"],
  ])("at %i:00 the greeting is %s with a %s", (hour, text, sky) => {
    expect(greeting(hour)).toEqual({ text, sky });
  });

  it.each([
    ["Harbour View Lounge", "HV"],
    ["  aminata  ", "A"],
    ["   ", "?"],
    ["", "?"],
  ])("%j has the initials %s", (name, letters) => expect(initials(name)).toBe(letters));

  it.each([
    [401, "That PIN isn't right."],
    [429, "Too many wrong PINs. Wait a few minutes and try again."],
    [null, "Can't reach the main computer. Check that you are on the venue's WiFi."],
    [500, "The main computer couldn't sign you in. Try again."],
    [400, "The main computer couldn't sign you in. Try again."],
  ])("a sign-in answered %s shows %j", (status, message) => expect(sign_in_message(status)).toBe(message));
});

describe("image sizes", () => {
  it.each([
    [{ width: 4000, height: 3000 }, 1920, { width: 1920, height: 1440 }],
    [{ width: 800, height: 600 }, 1920, { width: 800, height: 600 }],
    [{ width: 10000, height: 3 }, 512, { width: 512, height: 1 }],
    [{ width: 300, height: 900 }, 512, { width: 171, height: 512 }],
  ])("%o within %i is %o", (size, max, out) => expect(fit_within(size, max)).toEqual(out));

  it("takes the centred square of the shorter side for item photos", () => {
    expect(centre_square({ width: 1000, height: 600 }, 240)).toEqual({ x: 200, y: 0, side: 600, out: 240 });
    expect(centre_square({ width: 100, height: 180 }, 240)).toEqual({ x: 0, y: 40, side: 100, out: 100 });
  });
});
