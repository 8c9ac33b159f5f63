import { describe, expect, it } from "vitest";
import { resolve_route } from "../app/routes";
import type { User } from "../app/session";
import { nav_groups } from "../frame/nav";
import { ROLES, role_rules, type Role } from "./roles";

describe("role_rules", () => {
  // Each check and the roles that pass it, as the server's guards have them.
  const passes: Record<string, Role[]> = {
    admin: ["ADMIN"],
    manage: ["ADMIN", "MANAGER"],
    order: ["ADMIN", "MANAGER", "CASHIER", "WAITER", "BARTENDER"],
    sales: ["ADMIN", "MANAGER", "CASHIER", "BARTENDER"],
    count: ["ADMIN", "MANAGER", "BARTENDER", "KITCHEN"],
    pay: ["ADMIN", "MANAGER", "CASHIER", "BARTENDER"],
  };
  it.each(Object.entries(passes))("%s", (check, roles) => {
    const rule = role_rules[check as keyof typeof role_rules];
    expect(ROLES.filter((r) => rule(r, false))).toEqual(roles);
  });

  it("lets waiters take payment only where the venue allows it", () => {
    expect(ROLES.filter((r) => role_rules.pay(r, true))).toEqual(["ADMIN", "MANAGER", "CASHIER", "WAITER", "BARTENDER"]);
  });
});

const user = (role: Role, defaultPin = false): User => ({ id: 1, name: "Sam", role, canEditPrices: false, defaultPin });

describe("routes", () => {
  it.each([
    ["ADMIN", true, "/", null],
    ["ADMIN", false, "/", "/orders"],
    ["WAITER", false, "/", "/orders"],
    ["KITCHEN", false, "/", "/kitchen"],
    ["KITCHEN", false, "/orders", "/"],
    ["KITCHEN", false, "/stock", null],
    ["MANAGER", false, "/settings", "/"],
    ["MANAGER", false, "/zelwyn", null],
    ["WAITER", false, "/door", null],
    ["WAITER", false, "/sales", "/"],
    ["CASHIER", false, "/stock", "/"],
    ["BARTENDER", false, "/stock", null],
    ["ADMIN", false, "/no-such-screen", "/"],
    ["ADMIN", false, "/constructor", "/"],
  ] as const)("%s (first-run PIN %s) at %s goes to %s", (role, defaultPin, path, redirect) => {
    const r = resolve_route(path, user(role, defaultPin));
    expect(r.redirect ?? null).toBe(redirect);
    expect(!!r.screen).toBe(redirect === null);
  });
});

describe("side menu", () => {
  const labels = (role: Role, waitersTakePayment = false) =>
    nav_groups(role, waitersTakePayment).map((g) => [g.label, g.entries.map((e) => e.label)]);

  it("gives the kitchen only its own entries", () => {
    expect(labels("KITCHEN")).toEqual([
      ["Service", ["Kitchen & bar"]],
      ["Stock", ["Stock count"]],
    ]);
  });

  it("adds the door and drawers for waiters where they take payment", () => {
    expect(labels("WAITER")).toEqual([["Service", ["Floor", "Orders", "Ready to serve", "Bookings", "Kitchen & bar"]]]);
    expect(labels("WAITER", true)).toEqual([
      ["Service", ["Floor", "Orders", "Ready to serve", "Bookings", "Door", "Kitchen & bar"]],
      ["Money", ["Drawers"]],
    ]);
  });

  it("drops a cashier's empty stock group and keeps the owner's full menu", () => {
    expect(labels("CASHIER").map(([g]) => g)).toEqual(["Service", "Money"]);
    expect(labels("ADMIN")).toEqual([
      ["Service", ["Floor", "Orders", "Ready to serve", "Bookings", "Door", "Kitchen & bar"]],
      ["Money", ["Drawers", "Sales", "Day report", "Sales reports"]],
      ["Stock", ["Stock", "Stock reports", "Stock setup"]],
      ["Setup", ["Menu", "Staff", "Settings", "Zelwyn connection"]],
    ]);
  });
});
