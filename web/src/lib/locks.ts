// Web Locks shared by every tab of this site. Where the browser has none (old browsers, tests)
// the work runs in this tab alone, which is all that can be done there.

type Locks = { request: LockManager["request"] } | undefined;

const locks = (): Locks => (typeof navigator !== "undefined" ? navigator.locks : undefined);

// Whether tabs can tell each other what they hold: a page served over plain HTTP, as on the
// venue's network, has no Web Locks.
export const tabs_share_locks = () => locks() !== undefined;

// Runs `work` while holding the lock, waiting for it as long as another tab holds it.
export function with_lock<T>(name: string, work: () => T | Promise<T>): Promise<T> {
  const l = locks();
  return l ? (l.request(name, () => work()) as Promise<T>) : Promise.resolve().then(work);
}

// Runs `work` only if nobody holds the lock; gives false when somebody does.
export async function if_lock_free(name: string, work: () => Promise<void>): Promise<boolean> {
  const l = locks();
  if (!l) {
    await work();
    return true;
  }
  return l.request(name, { ifAvailable: true }, async (lock) => {
    if (!lock) return false;
    await work();
    return true;
  });
}
