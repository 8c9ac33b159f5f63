// Whether the main computer answers: any answer at all says it does, a read that gets none says
// it doesn't (a write without an answer only makes the API layer ask with a read). The offline
// banner and the outbox read it. Also whether its disk is full.
import { create_store, use_store } from "./store";

const online_store = create_store(true);

export const use_online = () => use_store(online_store);
export const is_online = () => online_store.get();

export function note_answer(): void {
  if (!online_store.get()) online_store.set(true);
}

export function note_unreachable(): void {
  if (online_store.get()) online_store.set(false);
}

// What the main computer said when it refused a change for want of disk space, until a change
// goes through again: nothing can be saved meanwhile, and the frame's banner says why.
const disk_full_store = create_store<string | null>(null);

export const use_disk_full = () => use_store(disk_full_store);
export const disk_full = () => disk_full_store.get();

export function note_disk_full(sentence: string | null): void {
  if (disk_full_store.get() !== sentence) disk_full_store.set(sentence);
}

// The server's lower-case words as a sentence to show on its own.
export function as_sentence(words: string): string {
  return words.charAt(0).toUpperCase() + words.slice(1) + ".";
}
