import { useEffect, useState } from "preact/hooks";

// A value that notifies its subscribers on every change.
export interface Store<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: (value: T) => void): () => void;
}

export function create_store<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<(value: T) => void>();
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const l of [...listeners]) l(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The store's current value; the component redraws when it changes.
export function use_store<T>(store: Store<T>): T {
  const [value, set_value] = useState(store.get);
  useEffect(() => {
    set_value(() => store.get());
    return store.subscribe((v) => set_value(() => v));
  }, [store]);
  return value;
}
