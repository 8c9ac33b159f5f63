// Which screen each path shows, and to whom. A path that has no route for the person's role is
// replaced by "/", which sends them on to their own first screen.
import type { FunctionComponent } from "preact";
import { ReadyScreen } from "../frame/ready";
import { role_rules, type RoleCheck } from "../lib/roles";
import { AboutScreen } from "../screens/AboutScreen";
import { BookingsScreen } from "../screens/bookings/BookingsScreen";
import { DoorScreen } from "../screens/door/DoorScreen";
import { DrawersScreen } from "../screens/drawers/DrawersScreen";
import { FloorScreen } from "../screens/floor/FloorScreen";
import { KitchenScreen } from "../screens/kitchen/KitchenScreen";
import { MenuSetupScreen } from "../screens/menu/MenuSetupScreen";
import { OrdersScreen } from "../screens/orders/OrdersScreen";
import { DashboardScreen } from "../screens/reports/DashboardScreen";
import { DayReportScreen } from "../screens/reports/DayReportScreen";
import { SalesReportsScreen } from "../screens/reports/SalesReportsScreen";
import { SalesScreen } from "../screens/sales/SalesScreen";
import { SettingsScreen } from "../screens/settings/SettingsScreen";
import { AccountScreen } from "../screens/staff/AccountScreen";
import { StockReportsScreen } from "../screens/stock/StockReportsScreen";
import { StockScreen } from "../screens/stock/StockScreen";
import { StockSetupScreen } from "../screens/stock/StockSetupScreen";
import { StaffScreen } from "../screens/staff/StaffScreen";
import { MakerConnectionScreen } from "../screens/zelwyn/MakerConnectionScreen";
import { check_session, type User } from "./session";

type Screen = FunctionComponent<{ user: User }>;

const Tonight = DashboardScreen;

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
