import { act } from "preact/test-utils";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { User } from "../../app/session";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server } from "../../test_server";
import { made_at, type MenuSetup } from "./menu_setup";
import { MenuSetupScreen } from "./MenuSetupScreen";

const page = test_root();
const server = fake_server();
const OWNER: User = { id: 1, name: "Owner", role: "ADMIN", canEditPrices: true, defaultPin: false };

const MENU: MenuSetup = {
  stations: [
    { id: 1, name: "Kitchen", kind: "KITCHEN", active: true, printer: "", stockLocationId: null },
    { id: 2, name: "Bar", kind: "BAR", active: true, printer: "", stockLocationId: null },
  ],
  categories: [
    { id: 10, name: "Food", active: true, stationId: 1, sort: 0 },
    { id: 11, name: "Extras", active: true, stationId: null, sort: 1 },
  ],
  items: [
    { id: 100, name: "Rice", active: true, categoryId: 10, price: 40, priceUsd: 3, stationId: null, description: "", photo: null, sort: 0, modifierIds: [] },
  ],
  modifiers: [],
};

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function open(tab?: string) {
  server.routes["GET /api/menu/setup"] = () => MENU;
  page.draw(<MenuSetupScreen user={OWNER} />);
  await vi.waitFor(() => expect(page.el.querySelector("table")).not.toBeNull());
  if (tab) act(() => page.button(tab).click());
}

async function submit(label: string) {
  act(() => page.button(label).click());
  await settle();
}

beforeEach(() => set_settings(DEFAULT_SETTINGS));

describe("where an item is made", () => {
  it.each([
    ["its own station", 2, 10, "Bar"],
    ["its category's station, marked as such", null, 10, "Kitchen (category)"],
    ["no station at all", null, 11, "— (category)"],
  ])("shows %s", (_, stationId, categoryId, shown) => {
    expect(made_at({ stationId, categoryId }, MENU)).toBe(shown);
  });
});

describe("the item form", () => {
  it.each([
    ["a blank dollar price as none", true, "", null],
    ["a dollar price of 0 as 0", true, "0", 0],
    ["a stored dollar price back unchanged while dollars are off", false, null, 3],
  ])("sends %s", async (_, usdEnabled, typed, sent) => {
    set_settings({ ...DEFAULT_SETTINGS, usdEnabled });
    await open();
    act(() => page.button("Edit").click());
    expect(page.field("Dollar price (optional)") !== null).toBe(usdEnabled);
    if (typed !== null) page.fill("Dollar price (optional)", typed);
    await submit("Save");
    expect(changes(server.sent)).toEqual([
      {
        method: "PUT",
        url: "/api/menu/items/100",
        body: { categoryId: 10, name: "Rice", price: 40, priceUsd: sent, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [] },
      },
    ]);
  });

  it("starts a new item in the first category with nothing else chosen, and empties again once added", async () => {
    await open();
    server.routes["POST /api/menu/items"] = () => undefined;
    page.fill("Name", "Chips");
    page.fill("Price", "25");
    await submit("Add");
    expect(changes(server.sent)[0].body).toEqual({
      categoryId: 10, name: "Chips", price: 25, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
    });
    expect(page.field("Name")!.value).toBe("");
    // the menu is read again after the change
    expect(server.sent.filter((s) => s.url === "/api/menu/setup")).toHaveLength(2);
  });
});

describe("the other forms", () => {
  it("sends a blank extra charge as 0", async () => {
    await open("Modifiers");
    server.routes["POST /api/menu/modifiers"] = () => undefined;
    page.fill("Name", "No pepper");
    await submit("Add");
    expect(changes(server.sent)[0].body).toEqual({ name: "No pepper", priceDelta: 0, active: true });
  });

  it("keeps a category's station choice after a save, and the rest goes back to a new category", async () => {
    await open("Categories");
    server.routes["POST /api/menu/categories"] = () => undefined;
    expect(page.field("Its items are made at")!.value).toBe("1");
    page.fill("Name", "Cocktails");
    page.fill("Its items are made at", "2");
    await submit("Add");
    expect(changes(server.sent)[0].body).toEqual({ name: "Cocktails", stationId: 2, sort: 0, active: true });
    expect(page.field("Name")!.value).toBe("");
    expect(page.field("Its items are made at")!.value).toBe("2");
  });

  it("hides the stock place of a station when the stock places can't be read, and keeps the stored one", async () => {
    const stations = [{ ...MENU.stations[0], stockLocationId: 7 }, MENU.stations[1]];
    server.routes["GET /api/menu/setup"] = () => ({ ...MENU, stations });
    page.draw(<MenuSetupScreen user={OWNER} />);
    await vi.waitFor(() => expect(page.el.querySelector("table")).not.toBeNull());
    act(() => page.button("Stations").click());
    await settle();
    act(() => page.button("Edit").click());
    expect(page.field("Takes stock from")).toBeNull();
    server.routes["PUT /api/menu/stations/1"] = () => undefined;
    await submit("Save");
    expect(changes(server.sent)[0].body).toEqual({ name: "Kitchen", kind: "KITCHEN", printer: "", stockLocationId: 7, active: true });
  });
});
