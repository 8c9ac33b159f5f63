// The venue and phone the files about repeated writes share: a beer, a gate fee, drawers open, and
// bottles of gin in the Store; a slowed phone signed in as the manager, whose clock the test may
// move on.
import { open_browser, type Browser } from "./browser";
import { MANAGER, as_owner, staff_id, type Person } from "./staff";
import { at, sign_in } from "./steps";

export interface WriteVenue {
  // the name the beer, its category and the gin go by ("Left" gives "Left beer", "Left gin")
  name: string;
  beer_price: number;
  fee: number;
  // whose drawers are open
  drawers: Person[];
  // bottles of gin in the Store
  bottles: number;
}

// The venue's gin and business day.
export async function seed_write_venue(base_url: string, v: WriteVenue): Promise<{ gin: number; day: string }> {
  const owner = (method: string, path: string, body?: unknown) => as_owner(base_url, method, path, body);
  const station = (await owner("GET", "/api/menu/setup")).stations[0].id;
  await owner("POST", "/api/menu/categories", { name: `${v.name} drinks`, stationId: station, sort: 1, active: true });
  const category = (await owner("GET", "/api/menu/setup")).categories.find((c: { name: string }) => c.name === `${v.name} drinks`).id;
  await owner("POST", "/api/menu/items", {
    categoryId: category, name: `${v.name} beer`, price: v.beer_price, priceUsd: null, stationId: null, description: "", photo: null, sort: 0, active: true, modifierIds: [],
  });
  await owner("PUT", "/api/door/fee", { fee: v.fee });
  for (const person of v.drawers)
    await owner("POST", "/api/shifts", { userId: await staff_id(base_url, person.name), openingFloat: 500, openingFloatUsd: 0, isDoor: false, barId: null });
  const gin = (await owner("POST", "/api/stock/items", { name: `${v.name} gin`, category: "Spirits", baseUnit: "bottle", units: [], cost: 0 })).id;
  const store = (await owner("GET", "/api/stock")).locations.find((l: any) => l.kind === "STORE").id;
  await owner("POST", "/api/stock/receipts", { supplierId: null, locationId: store, lines: [{ stockItemId: gin, quantity: v.bottles, unitCost: 1 }] });
  return { gin, day: (await owner("GET", "/api/day")).currentDay };
}

// A slowed phone on a screen, signed in as the manager. Its timers run at their pace, and the
// test moves its clock on past a pause it would otherwise wait out.
// `locks: false`: a page without Web Locks, as one over plain HTTP on the venue's network is.
export async function manager_phone_at(base_url: string, path: string, heading: string, size?: { width: number; height: number }, { locks = true } = {}): Promise<Browser> {
  const browser = await open_browser(base_url, { phone: true, slow: true, size });
  const page = browser.page;
  if (!locks) await browser.context.addInitScript(() => delete (Navigator.prototype as { locks?: unknown }).locks);
  await page.clock.install();
  await page.goto(path);
  await sign_in(page, MANAGER.name, MANAGER.pin);
  await at(page, path);
  await page.getByRole("heading", { name: heading, exact: true }).waitFor();
  return browser;
}
