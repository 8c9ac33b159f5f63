// One call per document a guest or a manager takes away: each lays out its slip with the
// venue's settings and logo as they are now and prints it on this device's paper.
import type { OrderDetail } from "../lib/bill";
import { current_logo, current_settings } from "../lib/venue";
import { print_slip_now } from "./SlipPrinter";
import type { Shift } from "../screens/drawers/drawers";
import { BillSlip, DrawerSlip, ZSlip, type ZReport } from "./slips";

const venue = () => ({ settings: current_settings(), logo: current_logo() });

export const print_bill_slip = (bill: OrderDetail) => print_slip_now(<BillSlip bill={bill} kind="bill" {...venue()} />);

export const print_receipt_slip = (bill: OrderDetail) => print_slip_now(<BillSlip bill={bill} kind="receipt" {...venue()} />);

export const print_cash_up_slip = (drawer: Shift) => print_slip_now(<DrawerSlip drawer={drawer} {...venue()} />);

export const print_z_report_slip = (report: ZReport) => print_slip_now(<ZSlip report={report} {...venue()} />);
