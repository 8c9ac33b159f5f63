import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { set_device_bar } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server, refused } from "../../test_server";
import { AccountScreen } from "./AccountScreen";
import { DeviceBarCard } from "./DeviceBarCard";
import { StaffScreen } from "./StaffScreen";

const page = test_root();
const server = fake_server();
const OWNER: User = { id: 1, name: "Owner", role: "ADMIN", canEditPrices: true, defaultPin: false };
const ISATU = { id: 2, name: "Isatu", role: "MANAGER", canEditPrices: true, active: true };

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = async (label: string) => {
  act(() => page.button(label).click());
  await settle();
};
const text = () => page.el.textContent ?? "";

async function open_staff() {
  server.routes["GET /api/users"] = () => [{ ...OWNER, active: true }, ISATU];
  page.draw(<StaffScreen user={OWNER} />);
  await vi.waitFor(() => expect(page.el.querySelectorAll("tbody tr")).toHaveLength(2));
}

describe("the staff screen", () => {
  it("shows a manager's price right, and offers Deactivate on every row but one's own", async () => {
    await open_staff();
    const rows = [...page.el.querySelectorAll("tbody tr")].map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent));
    expect(rows).toEqual([
      ["Owner (you)", "Owner / Admin", "Active", "Edit"],
      ["Isatu", "Manager · may change prices", "Active", "EditDeactivate"],
    ]);
  });

  it("keeps a person's PIN when none is typed on an edit, and says so when one is reset", async () => {
    await open_staff();
    server.routes["PUT /api/users/2"] = (body) => ({ ...ISATU, ...(body as object) });
    act(() => page.el.querySelectorAll<HTMLButtonElement>("tbody tr")[1].querySelector("button")!.click());
    page.fill("Name (as shown on the sign-in screen)", "Isatu B.");
    await click("Save");
    page.el.querySelectorAll<HTMLButtonElement>("tbody tr")[1].querySelector("button")!.click();
    await settle();
    page.fill("New PIN (leave blank to keep the current one)", "2468");
    await click("Save");
    expect(changes(server.sent).map((s) => s.body)).toEqual([
      { name: "Isatu B.", role: "MANAGER", canEditPrices: true, active: true },
      { name: "Isatu", role: "MANAGER", canEditPrices: true, active: true, pin: "2468" },
    ]);
    expect(text()).toContain("Isatu's PIN has been reset.");
  });

  it("deactivates without asking", async () => {
    await open_staff();
    server.routes["PUT /api/users/2"] = () => ({ ...ISATU, active: false });
    await click("Deactivate");
    expect(changes(server.sent)).toEqual([
      { method: "PUT", url: "/api/users/2", body: { name: "Isatu", role: "MANAGER", canEditPrices: true, active: false } },
    ]);
  });

  it("takes only digits into a PIN field, four at most", async () => {
    await open_staff();
    page.fill("PIN (4 digits)", "1a2b");
    expect(page.field("PIN (4 digits)")!.value).toBe("12");
    page.fill("PIN (4 digits)", "12345");
    expect(page.field("PIN (4 digits)")!.value).toBe("1234");
  });

  it("describes the chosen job, and offers the price right only to a manager", async () => {
    await open_staff();
    expect(text()).toContain("Opens tables and tabs, adds items, sends orders, prints the bill.");
    expect(page.field("May change the menu and prices")).toBeNull();
    page.fill("Job", "MANAGER");
    expect(text()).toContain("Approves voids and discounts, voids payments, sees reports.");
    expect(page.field("May change the menu and prices")).not.toBeNull();
  });
});

describe("my PIN", () => {
  const change = async (current: string, next: string, again = next) => {
    page.fill("Current PIN", current);
    page.fill("New PIN (4 digits)", next);
    page.fill("New PIN again", again);
    await click("Change PIN");
  };

  it.each([
    ["two different new PINs", "5790", "5791", "The two new PINs don't match."],
    ["one digit four times", "4444", "4444", "Choose a PIN that's harder to guess than that."],
  ])("refuses %s on the device, without asking the server", async (_, next, again, message) => {
    page.draw(<AccountScreen user={OWNER} on_changed={() => {}} />);
    await change("1234", next, again);
    expect(text()).toContain(message);
    expect(changes(server.sent)).toEqual([]);
  });

  it("empties the fields and reads the person afresh after a change; shows the server's refusal", async () => {
    const on_changed = vi.fn();
    page.draw(<AccountScreen user={{ ...OWNER, defaultPin: true }} on_changed={on_changed} />);
    expect(text()).toContain("This account still has the first-run PIN. Change it now.");

    server.routes["POST /auth/pin"] = () => refused("bad request: Choose a PIN that's harder to guess than that.");
    await change("1234", "2580");
    expect(text()).toContain("Choose a PIN that's harder to guess than that.");
    expect(page.field("Current PIN")!.value).toBe("1234");
    expect(on_changed).not.toHaveBeenCalled();

    server.routes["POST /auth/pin"] = () => undefined;
    await change("1234", "5790");
    expect(changes(server.sent).at(-1)!.body).toEqual({ currentPin: "1234", newPin: "5790" });
    expect(text()).toContain("Your PIN has been changed.");
    expect(page.field("New PIN (4 digits)")!.value).toBe("");
    expect(on_changed).toHaveBeenCalledOnce();
  });
});

describe("this device's bar", () => {
  const BARS = [
    { id: 1, name: "Main bar" },
    { id: 2, name: "Pool bar" },
  ];

  it("is not offered with one bar, and the stored choice is left alone", async () => {
    set_device_bar(2);
    server.routes["GET /api/bars"] = () => [BARS[0]];
    page.draw(<DeviceBarCard />);
    await settle();
    expect(page.el.innerHTML).toBe("");
    expect(localStorage.getItem("tapfold.deviceBar")).toBe("2");
  });

  it("reads a stored bar that no longer exists as none, and stores a choice at once", async () => {
    set_device_bar(9);
    server.routes["GET /api/bars"] = () => BARS;
    page.draw(<DeviceBarCard />);
    await vi.waitFor(() => expect(page.field("This device is at")).not.toBeNull());
    expect(page.field("This device is at")!.value).toBe("");
    page.fill("This device is at", "2");
    expect(localStorage.getItem("tapfold.deviceBar")).toBe("2");
    page.fill("This device is at", "");
    expect(localStorage.getItem("tapfold.deviceBar")).toBeNull();
    expect(server.sent.map((s) => s.url)).toEqual(["/api/bars"]);
  });
});
