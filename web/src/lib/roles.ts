// Which role may do what: the same checks as the server's guards.

export type Role = "ADMIN" | "MANAGER" | "CASHIER" | "WAITER" | "BARTENDER" | "KITCHEN";

export const ROLES: readonly Role[] = ["ADMIN", "MANAGER", "CASHIER", "WAITER", "BARTENDER", "KITCHEN"];

export type RoleCheck = "admin" | "manage" | "order" | "sales" | "count" | "pay";

export const role_rules: Record<RoleCheck, (role: Role, waitersTakePayment?: boolean) => boolean> = {
  admin: (role) => role === "ADMIN",
  manage: (role) => role === "ADMIN" || role === "MANAGER",
  order: (role) => role !== "KITCHEN",
  sales: (role) => role === "ADMIN" || role === "MANAGER" || role === "CASHIER" || role === "BARTENDER",
  count: (role) => role === "ADMIN" || role === "MANAGER" || role === "BARTENDER" || role === "KITCHEN",
  pay: (role, waitersTakePayment = false) =>
    role_rules.sales(role) || (role === "WAITER" && waitersTakePayment),
};
