// Whether the main computer answers: any answer at all says it does, a request that gets none
// says it doesn't. The offline banner and the outbox read it.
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
