// For the tests: a round of two beers for Table T4, waiting on the device.
import type { OutboxRound, Person } from "./outbox";

export function waiting_round(ref: string, takenBy: Person, change: Partial<OutboxRound> = {}): OutboxRound {
  return {
    ref,
    orderId: 4,
    create: null,
    title: "Table T4",
    items: [{ menuItemId: 1, quantity: 2, modifierIds: [], note: "" }],
    summary: "2 Star beer",
    queuedAt: "2024-03-05T21:00:00.000Z",
    failed: null,
    takenBy: { id: takenBy.id, name: takenBy.name },
    ...change,
  };
}
