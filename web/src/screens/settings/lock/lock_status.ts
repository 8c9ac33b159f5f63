// The settings lock as the server reports it for the signed-in person.
export interface LockStatus {
  pinSet: boolean;
  // this person has a live unlock
  unlocked: boolean;
  // how long wrong tries still block unlocking
  lockedOutSeconds: number;
}

export const is_locked = (s: LockStatus) => s.pinSet && !s.unlocked;

export const lockout_text = (seconds: number) =>
  `Too many wrong tries. Please wait about ${Math.ceil(seconds / 60)} minute(s) before trying again.`;

// The server's refusal of a guarded request while locked.
export const is_locked_refusal = (message: string | null) => !!message && message.includes("settings are locked");
