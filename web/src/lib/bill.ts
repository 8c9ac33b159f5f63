export interface LineQuantities {
  kind: string; // ITEM, VOID or MOVE
  quantity: number;
  voidedQuantity?: number | null;
  movedQuantity?: number | null;
}

// What is still on the bill of one line; VOID and MOVE lines only record changes.
export function live_quantity(line: LineQuantities): number {
  if (line.kind !== "ITEM") return 0;
  return line.quantity - (line.voidedQuantity ?? 0) - (line.movedQuantity ?? 0);
}
