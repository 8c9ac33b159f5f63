import { act } from "preact/test-utils";
import { expect, it, vi } from "vitest";
import { test_root } from "../test_dom";
import { later } from "./later";
import type { User } from "./session";

const page = test_root();
const user = { id: 1, name: "Owner", role: "ADMIN" } as unknown as User;
const shown = (check: () => void) => vi.waitFor(check, { timeout: 2000 });

it("shows Loading… while a screen's file comes, the screen once it came, and fetches it once", async () => {
  let arrive!: () => void;
  const load = vi.fn(
    () => new Promise<(p: { user: User }) => preact.JSX.Element>((done) => (arrive = () => done(({ user }) => <h1>{`Report for ${user.name}`}</h1>))),
  );
  const Screen = later(load);
  page.draw(<Screen user={user} />);
  expect(page.el.textContent).toBe("Loading…");
  await act(async () => arrive());
  await shown(() => expect(page.el.textContent).toBe("Report for Owner"));
  page.draw(null);
  page.draw(<Screen user={user} />);
  expect(page.el.textContent).toBe("Report for Owner");
  expect(load).toHaveBeenCalledTimes(1);
});

it("offers Try again when the file can't be fetched, and fetches it afresh", async () => {
  const load = vi
    .fn()
    .mockRejectedValueOnce(new TypeError("Failed to fetch dynamically imported module"))
    .mockResolvedValueOnce(() => <h1>Stock</h1>);
  const Screen = later(load);
  page.draw(<Screen user={user} />);
  await shown(() => expect(page.el.textContent).toContain("Can't reach the main computer."));
  act(() => page.button("Try again").click());
  await shown(() => expect(page.el.textContent).toBe("Stock"));
  expect(load).toHaveBeenCalledTimes(2);
});
