// Which screen each path shows, and to whom. A path that has no route for the person's role is
// replaced by "/", which sends them on to their own first screen.
// The screens of the service (orders, floor, ready, kitchen) are in the first file a phone
// loads; the others come in files of their own when first opened.
import { ReadyScreen } from "../frame/ready";
import { role_rules, type RoleCheck } from "../lib/roles";
import { AboutScreen } from "../screens/AboutScreen";
import { FloorScreen } from "../screens/floor/FloorScreen";
import { KitchenScreen } from "../screens/kitchen/KitchenScreen";
import { OrdersScreen } from "../screens/orders/OrdersScreen";
import { AccountScreen } from "../screens/staff/AccountScreen";
import { later, type Screen } from "./later";
import { check_session, type User } from "./session";

const Tonight = later(() => import("../screens/reports/DashboardScreen").then((m) => m.DashboardScreen));
const BookingsScreen = later(() => import("../screens/bookings/BookingsScreen").then((m) => m.BookingsScreen));
const DoorScreen = later(() => import("../screens/door/DoorScreen").then((m) => m.DoorScreen));
const DrawersScreen = later(() => import("../screens/drawers/DrawersScreen").then((m) => m.DrawersScreen));
const MenuSetupScreen = later(() => import("../screens/menu/MenuSetupScreen").then((m) => m.MenuSetupScreen));
const DayReportScreen = later(() => import("../screens/reports/DayReportScreen").then((m) => m.DayReportScreen));
const SalesReportsScreen = later(() => import("../screens/reports/SalesReportsScreen").then((m) => m.SalesReportsScreen));
const SalesScreen = later(() => import("../screens/sales/SalesScreen").then((m) => m.SalesScreen));
const SettingsScreen = later(() => import("../screens/settings/SettingsScreen").then((m) => m.SettingsScreen));
const StockReportsScreen = later(() => import("../screens/stock/StockReportsScreen").then((m) => m.StockReportsScreen));
const StockScreen = later(() => import("../screens/stock/StockScreen").then((m) => m.StockScreen));
const StockSetupScreen = later(() => import("../screens/stock/StockSetupScreen").then((m) => m.StockSetupScreen));
const StaffScreen = later(() => import("../screens/staff/StaffScreen").then((m) => m.StaffScreen));
const MakerConnectionScreen = later(() => import("../screens/zelwyn/MakerConnectionScreen").then((m) => m.MakerConnectionScreen));

const ROUTES: Record<string, { screen: Screen; check?: RoleCheck }> = {
  "/kitchen": { screen: KitchenScreen },
  "/dashboard": { screen: Tonight },
  "/orders": { screen: OrdersScreen, check: "order" },
  "/floor": { screen: FloorScreen, check: "order" },
  "/drawers": { screen: DrawersScreen, check: "order" },
  "/ready": { screen: ReadyScreen, check: "order" },
  "/bookings": { screen: BookingsScreen, check: "order" },
  "/door": { screen: DoorScreen, check: "order" },
  "/sales": { screen: SalesScreen, check: "sales" },
  "/stock": { screen: StockScreen, check: "count" },
  "/reports": { screen: DayReportScreen, check: "manage" },
  "/sales-reports": { screen: SalesReportsScreen, check: "manage" },
  "/menu": { screen: MenuSetupScreen, check: "manage" },
  "/stock-setup": { screen: StockSetupScreen, check: "manage" },
  "/stock-reports": { screen: StockReportsScreen, check: "manage" },
  "/zelwyn": { screen: MakerConnectionScreen, check: "manage" },
  "/staff": { screen: StaffScreen, check: "admin" },
  "/settings": { screen: SettingsScreen, check: "admin" },
  // a changed PIN is read afresh, so the first-run warnings go
  "/account": { screen: ({ user }) => <AccountScreen user={user} on_changed={check_session} /> },
  "/about": { screen: AboutScreen },
};

export type Resolved = { screen: Screen; redirect?: undefined } | { screen?: undefined; redirect: string };

export function resolve_route(path: string, user: User): Resolved {
  if (path === "/") {
    if (user.defaultPin) return { screen: Tonight };
    return { redirect: role_rules.order(user.role) ? "/orders" : "/kitchen" };
  }
  const route = Object.prototype.hasOwnProperty.call(ROUTES, path) ? ROUTES[path] : undefined;
  if (!route || (route.check && !role_rules[route.check](user.role))) return { redirect: "/" };
  return { screen: route.screen };
}
