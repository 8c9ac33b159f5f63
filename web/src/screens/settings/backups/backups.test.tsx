import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { format_bytes } from "../../../lib/format";
import { test_root } from "../../../test_dom";
import { changes, fake_server, refused } from "../../../test_server";
import { cloud_save_refusal, restore_ready_text, type CloudStatus } from "./backups";
import { CloudBackupCard } from "./CloudBackupCard";
import { DEMO_FILES, csv_text, load_demo_files } from "./import";
import { ImportTab } from "./ImportTab";
import { LocalBackupsList } from "./LocalBackupsList";
import { RestoreCard } from "./RestoreCard";

const page = test_root();
const server = fake_server();
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const text = () => page.el.textContent ?? "";
const FOLDER = "/home/owner/Drive/Tapfold backups";

const cloud = (s: Partial<CloudStatus> = {}): CloudStatus => ({
  folder: "", folderFound: false, detected: [], passwordSet: false, lastCopy: null, lastError: null, files: [], ...s,
});

function errors() {
  const shown: (string | null)[] = [];
  return { shown, set: (m: string | null) => void shown.push(m), last: () => shown.at(-1) };
}

describe("backup words", () => {
  it.each([
    [512_000, "500 KB"],
    [3_145_728, "3.0 MB"],
  ])("lists %i bytes as %s", (bytes, shown) => expect(format_bytes(bytes)).toBe(shown));

  it.each([
    ["different passwords", FOLDER, "secret-one", "secret-two", false, "The two passwords aren't the same."],
    ["a folder and never a password", FOLDER, "", "", false, "Choose a backup password: it is needed to open the backup on another PC."],
    ["a new folder with a password already set", FOLDER, "", "", true, null],
    ["no folder and no password", "", "", "", false, null],
    ["the same password twice", FOLDER, "secret-one", "secret-one", false, null],
  ])("checks %s on the device", (_, folder, password, again, set, refusal) => {
    expect(cloud_save_refusal(folder, password, again, set)).toBe(refusal);
  });

  it("says what a staged restore brings, with the last night only when known", () => {
    expect(restore_ready_text({ venue: "Harbour Lounge", orders: 12, lastDay: null })).toBe(
      "Ready: the backup of Harbour Lounge (12 orders) replaces this computer's records when Tapfold next starts. " +
        "Close Tapfold now and open it again. Phones and tablets need to sign in again afterwards.",
    );
    expect(restore_ready_text({ venue: "X", orders: 3, lastDay: "2026-12-01" })).toMatch(/^Ready: the backup of X \(3 orders, last night .*2026\) replaces/);
  });
});

describe("the Google Drive card", () => {
  const draw = async (s: CloudStatus) => {
    const e = errors();
    server.routes["GET /api/backups/cloud"] = () => s;
    page.draw(<CloudBackupCard set_error={e.set} />);
    await vi.waitFor(() => expect(page.field("Backup folder")).not.toBeNull());
    return e;
  };

  it("tells the owner to install the drive program when nothing was found", async () => {
    await draw(cloud());
    expect(text()).toContain("Google Drive for desktop wasn't found on this computer.");
    expect(page.field("Backup folder")!.value).toBe("");
    expect(page.field("Backup password")).not.toBeNull();
    expect(text()).toContain("Foldernot set");
    expect(text()).toContain("Last copynever");
  });

  it("refuses a folder without ever a password on the device, and sends none when one is set", async () => {
    const e = await draw(cloud({ detected: [FOLDER] }));
    // The folder found fills the field on a render of its own, after the status is in.
    await vi.waitFor(() => expect(page.field("Backup folder")!.value).toBe(FOLDER));
    await act(() => page.button("Save").click());
    expect(e.last()).toBe("Choose a backup password: it is needed to open the backup on another PC.");
    expect(changes(server.sent)).toEqual([]);

    page.draw(null);
    await draw(cloud({ folder: FOLDER, folderFound: true, passwordSet: true }));
    expect(page.field("New backup password (leave empty to keep it)")).not.toBeNull();
    const seen: string[] = [];
    const on_folder = (ev: Event) => seen.push((ev as CustomEvent).detail);
    window.addEventListener("backup-folder", on_folder);
    server.routes["PUT /api/backups/cloud"] = () => cloud({ folder: "/other", folderFound: true, passwordSet: true });
    page.fill("Backup folder", "/other");
    await act(() => page.button("Save").click());
    await vi.waitFor(() => expect(text()).toContain("Saved."));
    window.removeEventListener("backup-folder", on_folder);
    expect(changes(server.sent)[0].body).toEqual({ folder: "/other" });
    expect(seen).toEqual(["/other"]);
  });

  it("shows a failed copy's message and then the refreshed last problem", async () => {
    const e = await draw(cloud({ folder: FOLDER, folderFound: true, passwordSet: true, files: [{ name: "a.tfbackup", sizeBytes: 3_145_728, createdAt: "2026-12-01T10:00:00Z" }] }));
    expect(text()).toContain("Copies in the folder1, newest 3.0 MB");
    server.routes["POST /api/backups/cloud/copy"] = () => {
      server.routes["GET /api/backups/cloud"] = () => cloud({ folder: FOLDER, passwordSet: true, lastError: "the disk is full" });
      return refused("the copy failed: the disk is full", 500);
    };
    await act(() => page.button("Copy to Drive now").click());
    await vi.waitFor(() => expect(e.last()).toBe("the copy failed: the disk is full"));
    await vi.waitFor(() => expect(text()).toContain("Last problemthe disk is full"));
    expect(text()).toContain("missing — is Google Drive running?");
  });
});

describe("the backups on this computer", () => {
  it("lists each backup with its size and download link, and backs up on demand", async () => {
    let files = [{ name: "tapfold 1.db", sizeBytes: 512_000, createdAt: "2026-12-01T10:00:00Z" }];
    server.routes["GET /api/backups"] = () => files;
    server.routes["POST /api/backups"] = () => {
      files = [{ name: "tapfold 2.db", sizeBytes: 3_145_728, createdAt: "2026-12-02T10:00:00Z" }, ...files];
      return files[0];
    };
    page.draw(<LocalBackupsList set_error={() => {}} />);
    await vi.waitFor(() => expect(text()).toContain("500 KB"));
    expect(page.el.querySelector("a")!.getAttribute("href")).toBe("/api/backups/tapfold%201.db/download");
    await act(() => page.button("Back up now").click());
    await vi.waitFor(() => expect(page.el.querySelectorAll("tbody tr").length).toBe(2));
    expect(text()).toContain("3.0 MB");
  });
});

describe("the restore card", () => {
  it("keeps a folder typed before the status arrives", async () => {
    let answer!: (r: Response) => void;
    server.routes["GET /api/backups/cloud"] = () => new Promise<Response>((r) => (answer = r));
    page.draw(<RestoreCard set_error={() => {}} />);
    page.fill("Folder with the backups", "/typed");
    const status = new Response(JSON.stringify(cloud({ folder: FOLDER })), { status: 200 });
    answer(status);
    await vi.waitFor(() => expect(status.bodyUsed).toBe(true));
    for (let i = 0; i < 3; i++) await settle();
    expect(page.field("Folder with the backups")!.value).toBe("/typed");
    // and the same when a folder is saved meanwhile
    act(() => void window.dispatchEvent(new CustomEvent("backup-folder", { detail: FOLDER })));
    expect(page.field("Folder with the backups")!.value).toBe("/typed");
  });

  it("fills the saved folder, looks for backups and stages one with its password", async () => {
    server.routes["GET /api/backups/cloud"] = () => cloud({ detected: [FOLDER] });
    const e = errors();
    page.draw(<RestoreCard set_error={e.set} />);
    await vi.waitFor(() => expect(page.field("Folder with the backups")!.value).toBe(FOLDER));
    const list = `/api/backups/restore/files?folder=${encodeURIComponent(FOLDER)}`;
    server.routes[`GET ${list}`] = () => [];
    await act(() => page.button("Look for backups").click());
    await vi.waitFor(() => expect(text()).toContain("No Tapfold backups in that folder yet. Drive may still be downloading them."));

    server.routes[`GET ${list}`] = () => [
      { name: "new.tfbackup", sizeBytes: 2048, createdAt: "2026-12-02T10:00:00Z" },
      { name: "old.tfbackup", sizeBytes: 1024, createdAt: "2026-12-01T10:00:00Z" },
    ];
    await act(() => page.button("Look for backups").click());
    await vi.waitFor(() => expect(page.field("Backup")).not.toBeNull());
    expect(page.button("Restore this backup").disabled).toBe(true);
    page.fill("Backup password", "wrong-password");
    server.routes["POST /api/backups/restore"] = () => refused("bad request: that password doesn't open this backup");
    await act(() => page.button("Restore this backup").click());
    await act(() => void [...document.querySelectorAll("dialog button")].find((b) => b.textContent === "Restore")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await vi.waitFor(() => expect(e.last()).toBe("that password doesn't open this backup"));
    expect(page.field("Backup password")!.value).toBe("wrong-password");
    expect(changes(server.sent).at(-1)!.body).toEqual({ folder: FOLDER, name: "new.tfbackup", password: "wrong-password" });

    server.routes["POST /api/backups/restore"] = () => ({ venue: "Harbour Lounge", orders: 4, lastDay: null });
    await act(() => page.button("Restore this backup").click());
    await act(() => void [...document.querySelectorAll("dialog button")].find((b) => b.textContent === "Restore")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    await vi.waitFor(() => expect(text()).toContain("Ready: the backup of Harbour Lounge (4 orders) replaces"));
  });
});

describe("the import tab", () => {
  const demo = (missing?: string) => async (url: string) =>
    url === `/demo/${missing}` ? new Response("<!doctype html>", { headers: { "content-type": "text/html" } }) : new Response(`${url}\n`, { headers: { "content-type": "text/csv" } });

  it("fetches every demo file in order, and a missing one stops the load", async () => {
    const files = await load_demo_files(demo());
    expect(files.map((f) => f.name)).toEqual([...DEMO_FILES]);
    await expect(load_demo_files(demo("menu.csv"))).rejects.toThrow("the demo file menu.csv is missing");
  });

  const utf8 = (text: string) => [...new TextEncoder().encode(text)];
  const SAVE_AS = 'menu.csv couldn\'t be read: save it from the spreadsheet as "CSV UTF-8" and choose it again';
  it.each([
    ["UTF-8", utf8("Thé à la menthe;8,00\n"), "Thé à la menthe;8,00\n"],
    ["UTF-8 after its byte-order mark", [0xef, 0xbb, 0xbf, ...utf8("Café;12,50")], "Café;12,50"],
    // (Node reads 0x80-0x9f of Windows-1252 as Latin-1; the browsers' test has them)
    ["a spreadsheet's Windows-1252", [0x43, 0x61, 0x66, 0xe9, 0x3b, 0x31, 0x32, 0x2c, 0x35], "Café;12,5"],
    ["a byte Windows-1252 lacks", [0x43, 0x61, 0x66, 0x81], null],
    ["UTF-16 after its mark", [0xff, 0xfe, 0x43, 0, 0xe9, 0], "Cé"],
    ["a workbook", [0x50, 0x4b, 0x03, 0x04, 0x14, 0, 0x06, 0], null],
    ["replacement marks already in the text", utf8("Caf\ufffd;12,50"), null],
    ["a byte-order mark over text that isn't UTF-8", [0xef, 0xbb, 0xbf, 0x43, 0xe9], null],
  ])("reads %s, or refuses what it can't read", (_, bytes, read) => {
    const buffer = new Uint8Array(bytes).buffer;
    if (read === null) expect(() => csv_text("menu.csv", buffer)).toThrow(SAVE_AS);
    else expect(csv_text("menu.csv", buffer)).toBe(read);
  });

  it("imports the chosen files and shows the summary, or the server's refusal", async () => {
    const e = errors();
    page.draw(<ImportTab set_error={e.set} />);
    expect([...page.el.querySelectorAll("tbody a")].map((a) => a.getAttribute("href"))[0]).toBe("/demo/venue.csv");
    const input = page.el.querySelector<HTMLInputElement>("input[type=file]")!;
    const choose = async (...files: File[]) => {
      Object.defineProperty(input, "files", { value: files, configurable: true });
      await act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
      await settle();
    };
    server.routes["POST /api/import/csv"] = () => refused("bad request: staff.csv line 3: the PIN must be 4 digits");
    await choose(new File(["name,job,PIN\n"], "staff.csv"));
    await vi.waitFor(() => expect(e.last()).toBe("staff.csv line 3: the PIN must be 4 digits"));
    // A file it can't read is refused on the device: nothing is sent.
    const sent = changes(server.sent).length;
    await choose(new File([new Uint8Array([0x43, 0x61, 0x66, 0x81])], "menu.csv"));
    await vi.waitFor(() => expect(e.last()).toBe(SAVE_AS));
    expect(changes(server.sent)).toHaveLength(sent);
    server.routes["POST /api/import/csv"] = () => ({ done: ["2 suppliers", "3 staff"] });
    await choose(new File(["supplier,phone\nA,1\n"], "suppliers.csv"), new File([new Uint8Array([0x78, 0xe9])], "staff.csv"));
    await vi.waitFor(() => expect(text()).toContain("Imported."));
    expect(changes(server.sent).at(-1)!.body).toEqual({
      files: [
        { name: "suppliers.csv", text: "supplier,phone\nA,1\n" },
        { name: "staff.csv", text: "xé" },
      ],
    });
    expect(text()).toContain("Imported. 2 suppliers · 3 staff.");
    expect(page.button("Open the dashboard")).toBeDefined();
  });
});
