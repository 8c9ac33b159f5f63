import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_SETTINGS, set_settings } from "../../lib/venue";
import { test_root } from "../../test_dom";
import { changes, fake_server } from "../../test_server";
import { AboutScreen } from "../AboutScreen";
import { AuditLogTab } from "./AuditLogTab";
import { lockout_text } from "./lock/lock_status";
import { SecurityTab } from "./lock/SecurityTab";
import { background_refusal, logo_refusal } from "./PictureCards";
import { first_tab } from "./SettingsScreen";
import { SharingCard, type SharingStatus } from "./SharingCard";

const page = test_root();
const server = fake_server();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => page.el.textContent ?? "";
const MB = 1_000_000;

describe("the settings screen", () => {
  it.each([
    ["?tab=audit", "audit"],
    ["?tab=security", "security"],
    ["?tab=backups", "backups"],
    ["?tab=import", "import"],
    ["?tab=nonsense", "general"],
    ["", "general"],
  ])("opens %s on %s", (search, tab) => {
    expect(first_tab(search)).toBe(tab);
  });

  it.each([
    ["an SVG logo", { type: "image/svg+xml", size: 1000 }, "choose a PNG, JPEG or WebP picture of the logo", null],
    ["a file that is no picture", { type: "application/pdf", size: 1000 }, "choose a PNG, JPEG or WebP picture of the logo", null],
    ["a 12 MB photo", { type: "image/jpeg", size: 12 * MB }, "that image is too large - try one under 10MB", null],
    ["a 16 MB photo", { type: "image/jpeg", size: 16 * MB }, "that image is too large - try one under 10MB", "that image is too large — try one under 15MB"],
    ["a small PNG", { type: "image/png", size: MB }, null, null],
  ])("checks %s on the device, as a logo and as a background", (_, file, as_logo, as_background) => {
    expect([logo_refusal(file), background_refusal(file)]).toEqual([as_logo, as_background]);
  });
});

describe("the sharing card", () => {
  const status = (s: Partial<SharingStatus>): SharingStatus => ({
    enabled: true, lan_ip: "192.168.1.5", port: 8150, url: "http://192.168.1.5:8150", mdns_url: null, connected_clients: 0, mdns_name_taken: null, ...s,
  });
  const draw = async (s: SharingStatus) => {
    server.routes["GET /sharing/status"] = () => s;
    page.draw(<SharingCard />);
    await vi.waitFor(() => expect(page.el.querySelector("h2")).not.toBeNull());
  };
  const qr = () => page.el.querySelector("img[alt='QR code for the LAN URL']");

  it.each([
    [0, "0 devices connected"],
    [1, "1 device connected"],
    [3, "3 devices connected"],
  ])("counts %i other devices", async (n, shown) => {
    await draw(status({ connected_clients: n }));
    expect(text()).toContain(shown);
    expect(qr()?.getAttribute("src")).toMatch(/^data:image\/svg\+xml/);
  });

  it("warns when another device answers for the PC's .local name, and points to the address", async () => {
    await draw(status({ mdns_name_taken: "tapfold.local" }));
    const alert = page.el.querySelector("[role=alert]")?.textContent ?? "";
    expect(alert).toContain("Another device on this network answers for tapfold.local.");
    expect(alert).toContain("Use the address shown here instead.");
    expect(text()).toContain("http://192.168.1.5:8150");
  });

  it("says when no network was found, with no QR code", async () => {
    await draw(status({ url: null, lan_ip: null }));
    expect(text()).toContain("No network detected — connect this PC to WiFi/Ethernet, then turn sharing back on.");
    expect(qr()).toBeNull();
  });

  it("switches sharing and shows the answer", async () => {
    await draw(status({ enabled: false, url: null }));
    expect(text()).toContain("Turn this on to let other devices on the WiFi use the app.");
    const on = status({ mdns_url: "http://tapfold.local:8150" });
    server.routes["POST /sharing/set"] = () => {
      server.routes["GET /sharing/status"] = () => on;
      return on;
    };
    act(() => page.el.querySelector<HTMLInputElement>("[role=switch]")!.click());
    await settle();
    expect(changes(server.sent)[0].body).toEqual({ enabled: true });
    expect(text()).toContain("or http://tapfold.local:8150 (survives WiFi reconnects)");
  });
});

describe("the audit log", () => {
  const entries = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: i, at: "2026-01-02T20:00:00Z", area: "menu", action: "x", summary: `Change ${i}`, entityId: null, userName: "Owner" }));

  it("offers older entries only after a full page, and starts again at the first page for another area", async () => {
    server.routes["GET /api/audit-log?page=0"] = () => entries(100);
    server.routes["GET /api/audit-log?page=1"] = () => [];
    server.routes["GET /api/audit-log?area=staff&page=0"] = () => entries(3);
    page.draw(<AuditLogTab set_error={() => {}} />);
    await vi.waitFor(() => expect(page.el.querySelectorAll("tbody tr")).toHaveLength(100));
    expect(page.el.querySelector("tbody td:nth-child(2)")!.textContent).toBe("Menu & prices");
    expect(page.button("Newer").disabled).toBe(true);
    act(() => page.button("Older").click());
    await vi.waitFor(() => expect(page.button("Newer").disabled).toBe(false));
    expect(page.button("Older").disabled).toBe(true);
    page.fill("Area", "staff");
    await vi.waitFor(() => expect(page.el.querySelectorAll("tbody tr")).toHaveLength(3));
    expect(server.sent.at(-1)!.url).toBe("/api/audit-log?area=staff&page=0");
  });
});

describe("the settings lock", () => {
  it.each([
    [61, "about 2 minute(s)"],
    [60, "about 1 minute(s)"],
    [900, "about 15 minute(s)"],
  ])("reads %i seconds of lock-out as %s", (seconds, words) => {
    expect(lockout_text(seconds)).toBe(`Too many wrong tries. Please wait ${words} before trying again.`);
  });

  it.each([
    ["sets the first PIN without a current one", false, { newPin: "secret-pin" }],
    ["changes the PIN with the current one", true, { newPin: "secret-pin", currentPin: "old-secret" }],
  ])("%s, then shows the new recovery code once", async (_, pinSet, body) => {
    const refresh = vi.fn();
    server.routes["POST /api/security/pin"] = () => ({ recoveryCode: "ABCDE-FGHJK-MNPQR-STUVW" });
    page.draw(<SecurityTab status={{ pinSet, unlocked: true, lockedOutSeconds: 0 }} refresh={refresh} set_error={() => {}} />);
    if (pinSet) page.fill("Current PIN", "old-secret");
    page.fill(`${pinSet ? "New PIN" : "PIN"} (6 to 20 characters, no spaces)`, "secret-pin");
    page.fill("Type it again", "secret-pin");
    act(() => page.button(pinSet ? "Change the PIN" : "Set the PIN").click());
    await settle();
    expect(changes(server.sent)[0].body).toEqual(body);
    expect(page.el.querySelector(".recovery-code")!.textContent).toBe("ABCDE-FGHJK-MNPQR-STUVW");
    expect(page.button("Done").disabled).toBe(true);
    act(() => page.el.querySelector<HTMLInputElement>("[role=switch]")!.click());
    act(() => page.button("Done").click());
    expect(refresh).toHaveBeenCalledOnce();
    expect(page.el.querySelector(".recovery-code")).toBeNull();
  });

  it("refuses two different new PINs without asking the server", () => {
    const set_error = vi.fn();
    page.draw(<SecurityTab status={{ pinSet: false, unlocked: false, lockedOutSeconds: 0 }} refresh={() => {}} set_error={set_error} />);
    page.fill("PIN (6 to 20 characters, no spaces)", "secret-pin");
    page.fill("Type it again", "secret-pim");
    act(() => page.button("Set the PIN").click());
    expect(set_error).toHaveBeenLastCalledWith("the two PINs don't match");
    expect(changes(server.sent)).toEqual([]);
  });
});

describe("the About screen", () => {
  it.each([
    ["neither address nor tagline", "", "", null],
    ["the tagline alone", "", "Live music nightly", "“Live music nightly”"],
    ["both", "12 Wharf Road", "Live music nightly", "12 Wharf Road · “Live music nightly”"],
  ])("shows %s under the venue's name", (_, address, tagline, line) => {
    set_settings({ ...DEFAULT_SETTINGS, venueName: "Harbour Lounge", address, tagline });
    page.draw(<AboutScreen />);
    const card = page.el.querySelector(".card")!;
    expect(card.querySelector("h2")!.textContent).toBe("Harbour Lounge");
    expect(card.querySelector("p")?.textContent ?? null).toBe(line);
  });
});
