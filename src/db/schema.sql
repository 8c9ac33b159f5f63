-- Tapfold's schema script: run as one batch on every start, after the
-- upgrade steps of run_migrations. Every statement can run again on a database that already
-- holds its result. Table, column, index and trigger names are part of the stored format.
--
-- The rule that keeps the numbers honest: order items, payments, deposits, gate entries, cash
-- counts, closed days, stock movements and stock count lines are never deleted or rewritten.
-- The triggers below refuse it inside the database, even against a wrong query.
--
-- A lookup column that most rows leave NULL (the line a void takes from, a movement's receipt,
-- a bill's booking) is indexed WHERE it IS NOT NULL. A full index counts the NULLs as one key
-- in the statistics ANALYZE gathers, so a lookup seems to match most of the table and the
-- engine walks the table for it instead; the partial index holds the real keys only, and
-- `col = ?` still uses it. run_migrations rebuilds the older full ones (kPartialIndexes).

-- 1. Staff, sessions, venue settings, pictures, the settings lock, the audit log, counters.

CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    role TEXT NOT NULL CHECK (role IN ('ADMIN', 'MANAGER', 'CASHIER', 'WAITER', 'BARTENDER', 'KITCHEN')),
    pin_hash TEXT NOT NULL,
    can_edit_prices INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS sessions (
    token TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    expires_at TEXT NOT NULL,
    ip TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS app_settings (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    venue_name TEXT NOT NULL DEFAULT 'Tapfold',
    tagline TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    currency TEXT NOT NULL DEFAULT 'Le',
    tax_enabled INTEGER NOT NULL DEFAULT 0,
    tax_rate REAL NOT NULL DEFAULT 15,
    tax_label TEXT NOT NULL DEFAULT 'GST',
    prices_include_tax INTEGER NOT NULL DEFAULT 1,
    service_charge_enabled INTEGER NOT NULL DEFAULT 0,
    service_charge_rate REAL NOT NULL DEFAULT 10,
    day_cutoff TEXT NOT NULL DEFAULT '06:00',
    waiters_take_payment INTEGER NOT NULL DEFAULT 0,
    receipt_note TEXT NOT NULL DEFAULT 'Thank you, come again!',
    usd_enabled INTEGER NOT NULL DEFAULT 0,
    door_fee REAL NOT NULL DEFAULT 0,
    owner_whatsapp TEXT NOT NULL DEFAULT '',
    backup_folder TEXT NOT NULL DEFAULT '',
    backup_password TEXT NOT NULL DEFAULT '',
    last_cloud_copy TEXT NOT NULL DEFAULT '',
    last_cloud_error TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

INSERT OR IGNORE INTO app_settings (id) VALUES ('singleton');

CREATE TABLE IF NOT EXISTS app_background (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS app_crest (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    data TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS app_security (
    id TEXT PRIMARY KEY DEFAULT 'singleton',
    pin_hash TEXT NOT NULL,
    recovery_hash TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    area TEXT NOT NULL,
    action TEXT NOT NULL,
    summary TEXT NOT NULL,
    entity_id INTEGER,
    user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    user_name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_log_at ON audit_log(at);

CREATE TABLE IF NOT EXISTS counters (
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);

-- 2. Stock locations, stations, the menu and the floor plan.

CREATE TABLE IF NOT EXISTS stock_locations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('STORE', 'BAR', 'KITCHEN', 'OTHER')),
    active INTEGER NOT NULL DEFAULT 1
);
INSERT INTO stock_locations (name, kind)
    SELECT column1, column2 FROM (VALUES ('Store', 'STORE'), ('Bar', 'BAR'), ('Kitchen', 'KITCHEN'))
    WHERE NOT EXISTS (SELECT 1 FROM stock_locations);

CREATE TABLE IF NOT EXISTS stations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('KITCHEN', 'BAR', 'GRILL', 'OTHER')),
    active INTEGER NOT NULL DEFAULT 1,
    printer TEXT NOT NULL DEFAULT '',
    stock_location_id INTEGER REFERENCES stock_locations(id)
);
INSERT INTO stations (name, kind)
    SELECT column1, column2 FROM (VALUES ('Kitchen', 'KITCHEN'), ('Bar', 'BAR'), ('Grill', 'GRILL'))
    WHERE NOT EXISTS (SELECT 1 FROM stations);

CREATE TABLE IF NOT EXISTS menu_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    station_id INTEGER REFERENCES stations(id),
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS menu_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    category_id INTEGER NOT NULL REFERENCES menu_categories(id),
    name TEXT NOT NULL UNIQUE,
    price REAL NOT NULL CHECK (price >= 0),
    station_id INTEGER REFERENCES stations(id),
    description TEXT NOT NULL DEFAULT '',
    photo TEXT,
    price_usd REAL CHECK (price_usd IS NULL OR price_usd >= 0),
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_menu_items_category ON menu_items(category_id);

CREATE TABLE IF NOT EXISTS modifiers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    price_delta REAL NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS item_modifiers (
    item_id INTEGER NOT NULL REFERENCES menu_items(id) ON DELETE CASCADE,
    modifier_id INTEGER NOT NULL REFERENCES modifiers(id) ON DELETE CASCADE,
    PRIMARY KEY (item_id, modifier_id)
);

CREATE TABLE IF NOT EXISTS areas (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    bar_id INTEGER REFERENCES stock_locations(id),
    sort INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);
INSERT INTO areas (name, sort)
    SELECT column1, column2 FROM (VALUES ('Indoor', 1), ('Terrace', 2), ('VIP', 3))
    WHERE NOT EXISTS (SELECT 1 FROM areas);

CREATE TABLE IF NOT EXISTS dining_tables (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    area_id INTEGER NOT NULL REFERENCES areas(id),
    name TEXT NOT NULL UNIQUE,
    seats INTEGER NOT NULL DEFAULT 4 CHECK (seats BETWEEN 1 AND 50),
    shape TEXT NOT NULL DEFAULT 'SQUARE' CHECK (shape IN ('SQUARE', 'ROUND', 'LONG')),
    x REAL NOT NULL DEFAULT 10 CHECK (x BETWEEN 0 AND 100),
    y REAL NOT NULL DEFAULT 10 CHECK (y BETWEEN 0 AND 100),
    waiter_id INTEGER REFERENCES users(id),
    needs_cleaning INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1
);

-- 3. Bills, their items, station tickets and payments.

CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no INTEGER NOT NULL UNIQUE,
    kind TEXT NOT NULL CHECK (kind IN ('TABLE', 'COUNTER', 'TAKEAWAY', 'TAB')),
    label TEXT NOT NULL DEFAULT '',
    covers INTEGER NOT NULL DEFAULT 0,
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'PAID', 'CANCELLED')),
    business_day TEXT NOT NULL,
    opened_by INTEGER REFERENCES users(id),
    opened_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    closed_at TEXT,
    service_rate REAL NOT NULL DEFAULT 0,
    tax_rate REAL NOT NULL DEFAULT 0,
    tax_inclusive INTEGER NOT NULL DEFAULT 1,
    discount_amount REAL NOT NULL DEFAULT 0 CHECK (discount_amount >= 0),
    discount_reason TEXT NOT NULL DEFAULT '',
    discount_by INTEGER REFERENCES users(id),
    discount_at TEXT,
    table_id INTEGER REFERENCES dining_tables(id),
    bill_requested_at TEXT,
    merged_into_id INTEGER REFERENCES orders(id),
    bar_id INTEGER REFERENCES stock_locations(id),
    reservation_id INTEGER REFERENCES reservations(id),
    event_id INTEGER REFERENCES events(id)
);
CREATE INDEX IF NOT EXISTS idx_orders_status ON orders(status);
CREATE INDEX IF NOT EXISTS idx_orders_table ON orders(table_id);
CREATE INDEX IF NOT EXISTS idx_orders_day ON orders(business_day);

CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    kind TEXT NOT NULL DEFAULT 'ITEM' CHECK (kind IN ('ITEM', 'VOID', 'MOVE')),
    menu_item_id INTEGER REFERENCES menu_items(id),
    name TEXT NOT NULL,
    station_id INTEGER REFERENCES stations(id),
    quantity INTEGER NOT NULL,
    unit_price REAL NOT NULL,
    modifiers TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'NEW' CHECK (status IN ('NEW', 'PREPARING', 'READY', 'SERVED')),
    voids_item_id INTEGER REFERENCES order_items(id),
    void_reason TEXT NOT NULL DEFAULT '',
    approved_by INTEGER REFERENCES users(id),
    added_by INTEGER REFERENCES users(id),
    added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    moved_to_order_id INTEGER REFERENCES orders(id),
    moved_from_item_id INTEGER REFERENCES order_items(id),
    ticket_id INTEGER REFERENCES tickets(id),
    started_at TEXT,
    ready_at TEXT,
    served_at TEXT,
    CHECK (
        (kind = 'ITEM' AND quantity > 0 AND voids_item_id IS NULL AND moved_to_order_id IS NULL)
        OR (kind = 'VOID' AND quantity < 0 AND voids_item_id IS NOT NULL AND void_reason <> '' AND approved_by IS NOT NULL)
        OR (kind = 'MOVE' AND quantity < 0 AND voids_item_id IS NOT NULL AND moved_to_order_id IS NOT NULL)
    )
);
CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);
CREATE INDEX IF NOT EXISTS idx_order_items_day ON order_items(business_day);
CREATE INDEX IF NOT EXISTS idx_order_items_ticket ON order_items(ticket_id) WHERE ticket_id IS NOT NULL;
-- The live quantity of a line sums the rows that void or move it away.
CREATE INDEX IF NOT EXISTS idx_order_items_voids ON order_items(voids_item_id) WHERE voids_item_id IS NOT NULL;
-- The waiters' ready list, in the order it is shown.
CREATE INDEX IF NOT EXISTS idx_order_items_ready ON order_items(ready_at, id) WHERE status = 'READY';

CREATE TABLE IF NOT EXISTS tickets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ticket_no INTEGER NOT NULL UNIQUE,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    station_id INTEGER NOT NULL REFERENCES stations(id),
    kind TEXT NOT NULL DEFAULT 'NEW' CHECK (kind IN ('NEW', 'VOID')),
    created_by INTEGER REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    printed_at TEXT,
    print_error TEXT NOT NULL DEFAULT '',
    acknowledged_at TEXT,
    send_started_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_tickets_station ON tickets(station_id, created_at);
-- send_started_at is set before the first byte of a send goes to the printer and cleared with its
-- outcome: one still set at a start was cut off by the program's end, so the ticket may be on
-- paper. The start finds them here: none, or the few being sent when the program ended.
CREATE INDEX IF NOT EXISTS idx_tickets_sending ON tickets(id) WHERE send_started_at IS NOT NULL;
-- The station screens without a station named.
CREATE INDEX IF NOT EXISTS idx_tickets_created ON tickets(created_at);

-- The station screens ask for their list every few seconds; the counter tickets.version moves
-- with every write that can change it, so an unchanged list is answered by its ETag alone.
CREATE TRIGGER IF NOT EXISTS tickets_version_on_ticket_insert AFTER INSERT ON tickets
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_ticket_update AFTER UPDATE ON tickets
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_ticket_delete AFTER DELETE ON tickets
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_line_insert AFTER INSERT ON order_items
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_line_update AFTER UPDATE ON order_items
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_bill_update AFTER UPDATE OF order_no, kind, label, covers ON orders
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_station_update AFTER UPDATE OF name, printer ON stations
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;
CREATE TRIGGER IF NOT EXISTS tickets_version_on_name_update AFTER UPDATE OF name ON users
BEGIN
    INSERT INTO counters (name, value) VALUES ('tickets.version', 1) ON CONFLICT (name) DO UPDATE SET value = value + 1;
END;

CREATE TABLE IF NOT EXISTS payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no INTEGER NOT NULL UNIQUE,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    method TEXT NOT NULL CHECK (method IN ('CASH', 'ORANGE_MONEY', 'AFRIMONEY', 'CARD')),
    amount REAL NOT NULL CHECK (amount > 0),
    tendered REAL,
    change_given REAL NOT NULL DEFAULT 0,
    reference TEXT NOT NULL DEFAULT '',
    taken_by INTEGER REFERENCES users(id),
    taken_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    voided INTEGER NOT NULL DEFAULT 0,
    void_reason TEXT NOT NULL DEFAULT '',
    voided_by INTEGER REFERENCES users(id),
    voided_at TEXT,
    shift_id INTEGER REFERENCES shifts(id),
    currency TEXT NOT NULL DEFAULT 'LE' CHECK (currency IN ('LE', 'USD')),
    fx_tendered REAL,
    fx_change REAL NOT NULL DEFAULT 0,
    rate REAL,
    bar_id INTEGER REFERENCES stock_locations(id),
    deposit_id INTEGER REFERENCES deposits(id)
);
CREATE INDEX IF NOT EXISTS idx_payments_order ON payments(order_id);
CREATE INDEX IF NOT EXISTS idx_payments_shift ON payments(shift_id) WHERE shift_id IS NOT NULL;

-- 4. Cash drawers, their counts and closed days.

CREATE TABLE IF NOT EXISTS shifts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id INTEGER NOT NULL REFERENCES users(id),
    business_day TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'OPEN' CHECK (status IN ('OPEN', 'CLOSED')),
    opening_float REAL NOT NULL DEFAULT 0 CHECK (opening_float >= 0),
    opened_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    opened_by INTEGER REFERENCES users(id),
    closed_at TEXT,
    closed_by INTEGER REFERENCES users(id),
    note TEXT NOT NULL DEFAULT '',
    bar_id INTEGER REFERENCES stock_locations(id),
    is_door INTEGER NOT NULL DEFAULT 0,
    opening_float_usd REAL NOT NULL DEFAULT 0 CHECK (opening_float_usd >= 0)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_one_open_shift_each ON shifts(user_id) WHERE status = 'OPEN';
CREATE INDEX IF NOT EXISTS idx_shifts_day ON shifts(business_day);

CREATE TABLE IF NOT EXISTS cash_counts (
    shift_id INTEGER NOT NULL REFERENCES shifts(id),
    method TEXT NOT NULL CHECK (method IN ('CASH', 'ORANGE_MONEY', 'AFRIMONEY', 'CARD')),
    expected REAL NOT NULL,
    counted REAL NOT NULL,
    PRIMARY KEY (shift_id, method)
);

CREATE TABLE IF NOT EXISTS day_closes (
    business_day TEXT PRIMARY KEY,
    z_no INTEGER NOT NULL UNIQUE,
    closed_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    closed_by INTEGER REFERENCES users(id),
    report TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_payments_day ON payments(business_day);

-- 5. Order items, payments, cash counts and closed days are never deleted or rewritten.

CREATE TRIGGER IF NOT EXISTS order_items_never_deleted
BEFORE DELETE ON order_items
BEGIN
    SELECT RAISE(ABORT, 'order items are never deleted - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS order_items_never_rewritten
BEFORE UPDATE OF order_id, kind, menu_item_id, name, quantity, unit_price, modifiers, voids_item_id, void_reason,
    approved_by, added_by, added_at, business_day, moved_to_order_id, moved_from_item_id ON order_items
BEGIN
    SELECT RAISE(ABORT, 'order items cannot be changed once sent - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS payments_never_deleted
BEFORE DELETE ON payments
BEGIN
    SELECT RAISE(ABORT, 'payments are never deleted - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS payments_never_rewritten
BEFORE UPDATE OF receipt_no, order_id, method, amount, tendered, change_given, reference, taken_by, taken_at,
    business_day, shift_id ON payments
BEGIN
    SELECT RAISE(ABORT, 'payments cannot be changed - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS payments_void_is_final
BEFORE UPDATE OF voided ON payments
WHEN OLD.voided = 1
BEGIN
    SELECT RAISE(ABORT, 'a voided payment stays voided');
END;

CREATE TRIGGER IF NOT EXISTS cash_counts_never_changed
BEFORE UPDATE ON cash_counts
BEGIN
    SELECT RAISE(ABORT, 'a cash count is final');
END;

CREATE TRIGGER IF NOT EXISTS cash_counts_never_deleted
BEFORE DELETE ON cash_counts
BEGIN
    SELECT RAISE(ABORT, 'a cash count is final');
END;

CREATE TRIGGER IF NOT EXISTS day_closes_are_final
BEFORE UPDATE ON day_closes
BEGIN
    SELECT RAISE(ABORT, 'a closed day stays closed');
END;

CREATE TRIGGER IF NOT EXISTS day_closes_never_deleted
BEFORE DELETE ON day_closes
BEGIN
    SELECT RAISE(ABORT, 'a closed day stays closed');
END;

-- 6. Stock: suppliers, items and units, recipes, documents and the ledger.

CREATE TABLE IF NOT EXISTS suppliers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    phone TEXT NOT NULL DEFAULT '',
    active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS stock_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    category TEXT NOT NULL DEFAULT '',
    base_unit TEXT NOT NULL,
    cost REAL NOT NULL DEFAULT 0 CHECK (cost >= 0),
    reorder_level REAL NOT NULL DEFAULT 0 CHECK (reorder_level >= 0),
    par_level REAL NOT NULL DEFAULT 0 CHECK (par_level >= 0),
    active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS stock_units (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    stock_item_id INTEGER NOT NULL REFERENCES stock_items(id),
    name TEXT NOT NULL,
    factor REAL NOT NULL CHECK (factor > 1),
    UNIQUE (stock_item_id, name)
);

CREATE TABLE IF NOT EXISTS recipe_lines (
    menu_item_id INTEGER NOT NULL REFERENCES menu_items(id),
    stock_item_id INTEGER NOT NULL REFERENCES stock_items(id),
    quantity REAL NOT NULL CHECK (quantity > 0),
    PRIMARY KEY (menu_item_id, stock_item_id)
);

CREATE TABLE IF NOT EXISTS goods_receipts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no INTEGER NOT NULL UNIQUE,
    supplier_id INTEGER REFERENCES suppliers(id),
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    invoice_ref TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    total_cost REAL NOT NULL DEFAULT 0,
    received_by INTEGER REFERENCES users(id),
    received_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS stock_transfers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transfer_no INTEGER NOT NULL UNIQUE,
    from_location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    to_location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    note TEXT NOT NULL DEFAULT '',
    moved_by INTEGER REFERENCES users(id),
    moved_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    CHECK (from_location_id <> to_location_id)
);

CREATE TABLE IF NOT EXISTS stock_counts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    count_no INTEGER NOT NULL UNIQUE,
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    note TEXT NOT NULL DEFAULT '',
    counted_by INTEGER REFERENCES users(id),
    counted_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS stock_count_lines (
    count_id INTEGER NOT NULL REFERENCES stock_counts(id),
    stock_item_id INTEGER NOT NULL REFERENCES stock_items(id),
    expected REAL NOT NULL,
    counted REAL NOT NULL CHECK (counted >= 0),
    unit_cost REAL NOT NULL,
    PRIMARY KEY (count_id, stock_item_id)
);

CREATE TABLE IF NOT EXISTS stock_moves (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    stock_item_id INTEGER NOT NULL REFERENCES stock_items(id),
    location_id INTEGER NOT NULL REFERENCES stock_locations(id),
    kind TEXT NOT NULL CHECK (kind IN ('RECEIVE', 'TRANSFER', 'SALE', 'SALE_RETURN', 'WASTE', 'COUNT')),
    quantity REAL NOT NULL CHECK (quantity <> 0),
    unit_cost REAL NOT NULL DEFAULT 0,
    receipt_id INTEGER REFERENCES goods_receipts(id),
    transfer_id INTEGER REFERENCES stock_transfers(id),
    count_id INTEGER REFERENCES stock_counts(id),
    order_item_id INTEGER REFERENCES order_items(id),
    note TEXT NOT NULL DEFAULT '',
    user_id INTEGER REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_stock_moves_item ON stock_moves(stock_item_id, location_id);
CREATE INDEX IF NOT EXISTS idx_stock_moves_day ON stock_moves(business_day);
CREATE INDEX IF NOT EXISTS idx_stock_moves_order_item ON stock_moves(order_item_id) WHERE order_item_id IS NOT NULL;
-- The deliveries report reads each receipt's lines; the reports find documents by business day.
CREATE INDEX IF NOT EXISTS idx_stock_moves_receipt ON stock_moves(receipt_id) WHERE receipt_id IS NOT NULL;
-- On hand of every item and location summed from the index alone, without reading the ledger's rows.
CREATE INDEX IF NOT EXISTS idx_stock_moves_on_hand ON stock_moves(stock_item_id, location_id, quantity);
CREATE INDEX IF NOT EXISTS idx_goods_receipts_day ON goods_receipts(business_day);
CREATE INDEX IF NOT EXISTS idx_stock_counts_day ON stock_counts(business_day);

CREATE TRIGGER IF NOT EXISTS stock_moves_never_deleted
BEFORE DELETE ON stock_moves
BEGIN
    SELECT RAISE(ABORT, 'stock movements are never deleted - record a correction instead');
END;

CREATE TRIGGER IF NOT EXISTS stock_moves_never_changed
BEFORE UPDATE ON stock_moves
BEGIN
    SELECT RAISE(ABORT, 'stock movements cannot be changed - record a correction instead');
END;

CREATE TRIGGER IF NOT EXISTS stock_count_lines_final
BEFORE UPDATE ON stock_count_lines
BEGIN
    SELECT RAISE(ABORT, 'a stock count is final');
END;

CREATE TRIGGER IF NOT EXISTS stock_count_lines_never_deleted
BEFORE DELETE ON stock_count_lines
BEGIN
    SELECT RAISE(ABORT, 'a stock count is final');
END;

-- 7. Dollars, bookings, events, deposits, the door and resent client requests.

CREATE TABLE IF NOT EXISTS exchange_rates (
    business_day TEXT PRIMARY KEY,
    rate REAL NOT NULL CHECK (rate > 0),
    set_by INTEGER REFERENCES users(id),
    set_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS cash_counts_usd (
    shift_id INTEGER PRIMARY KEY REFERENCES shifts(id),
    expected REAL NOT NULL,
    counted REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS reservations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    phone TEXT NOT NULL DEFAULT '',
    res_date TEXT NOT NULL,
    res_time TEXT NOT NULL DEFAULT '',
    guests INTEGER NOT NULL DEFAULT 2 CHECK (guests BETWEEN 1 AND 500),
    table_id INTEGER REFERENCES dining_tables(id),
    area_id INTEGER REFERENCES areas(id),
    min_spend REAL NOT NULL DEFAULT 0 CHECK (min_spend >= 0),
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'BOOKED' CHECK (status IN ('BOOKED', 'SEATED', 'CANCELLED', 'NO_SHOW')),
    created_by INTEGER REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_reservations_date ON reservations(res_date);

CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'PARTY' CHECK (kind IN ('KARAOKE', 'PARTY', 'BIRTHDAY', 'GROUP', 'OTHER')),
    event_date TEXT NOT NULL,
    start_time TEXT NOT NULL DEFAULT '',
    door_fee REAL CHECK (door_fee IS NULL OR door_fee >= 0),
    package_price REAL NOT NULL DEFAULT 0 CHECK (package_price >= 0),
    guests INTEGER NOT NULL DEFAULT 0 CHECK (guests BETWEEN 0 AND 5000),
    contact_name TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'BOOKED' CHECK (status IN ('BOOKED', 'DONE', 'CANCELLED')),
    created_by INTEGER REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_events_date ON events(event_date);

CREATE TABLE IF NOT EXISTS deposits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    receipt_no INTEGER NOT NULL UNIQUE,
    reservation_id INTEGER REFERENCES reservations(id),
    event_id INTEGER REFERENCES events(id),
    method TEXT NOT NULL CHECK (method IN ('CASH', 'ORANGE_MONEY', 'AFRIMONEY', 'CARD')),
    currency TEXT NOT NULL DEFAULT 'LE' CHECK (currency IN ('LE', 'USD')),
    amount REAL NOT NULL CHECK (amount > 0),
    tendered REAL,
    change_given REAL NOT NULL DEFAULT 0,
    fx_tendered REAL,
    fx_change REAL NOT NULL DEFAULT 0,
    rate REAL,
    reference TEXT NOT NULL DEFAULT '',
    shift_id INTEGER REFERENCES shifts(id),
    bar_id INTEGER REFERENCES stock_locations(id),
    taken_by INTEGER REFERENCES users(id),
    taken_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    business_day TEXT NOT NULL,
    voided INTEGER NOT NULL DEFAULT 0,
    void_reason TEXT NOT NULL DEFAULT '',
    voided_by INTEGER REFERENCES users(id),
    voided_at TEXT,
    CHECK ((reservation_id IS NULL) <> (event_id IS NULL))
);
CREATE INDEX IF NOT EXISTS idx_deposits_shift ON deposits(shift_id) WHERE shift_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_deposits_day ON deposits(business_day);
CREATE INDEX IF NOT EXISTS idx_deposits_reservation ON deposits(reservation_id) WHERE reservation_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_deposits_event ON deposits(event_id) WHERE event_id IS NOT NULL;

-- A deposit resent under the same client reference is answered from the first one.
CREATE TABLE IF NOT EXISTS deposit_refs (
    ref TEXT PRIMARY KEY,
    deposit_id INTEGER NOT NULL REFERENCES deposits(id)
);
-- a booking's deposits name the reference each was taken under
CREATE INDEX IF NOT EXISTS idx_deposit_refs_deposit ON deposit_refs(deposit_id);

CREATE TABLE IF NOT EXISTS door_nights (
    business_day TEXT PRIMARY KEY,
    fee REAL NOT NULL CHECK (fee >= 0),
    set_by INTEGER REFERENCES users(id),
    set_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS door_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    business_day TEXT NOT NULL,
    event_id INTEGER REFERENCES events(id),
    people INTEGER NOT NULL CHECK (people BETWEEN 1 AND 500),
    fee REAL NOT NULL CHECK (fee >= 0),
    method TEXT NOT NULL CHECK (method IN ('CASH', 'ORANGE_MONEY', 'AFRIMONEY', 'CARD', 'FREE')),
    currency TEXT NOT NULL DEFAULT 'LE' CHECK (currency IN ('LE', 'USD')),
    amount REAL NOT NULL CHECK (amount >= 0),
    tendered REAL,
    change_given REAL NOT NULL DEFAULT 0,
    fx_tendered REAL,
    fx_change REAL NOT NULL DEFAULT 0,
    rate REAL,
    reference TEXT NOT NULL DEFAULT '',
    shift_id INTEGER REFERENCES shifts(id),
    bar_id INTEGER REFERENCES stock_locations(id),
    taken_by INTEGER REFERENCES users(id),
    taken_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    voided INTEGER NOT NULL DEFAULT 0,
    void_reason TEXT NOT NULL DEFAULT '',
    voided_by INTEGER REFERENCES users(id),
    voided_at TEXT,
    CHECK ((method = 'FREE') = (amount = 0))
);
CREATE INDEX IF NOT EXISTS idx_door_entries_day ON door_entries(business_day);
CREATE INDEX IF NOT EXISTS idx_door_entries_shift ON door_entries(shift_id) WHERE shift_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_door_entries_event ON door_entries(event_id) WHERE event_id IS NOT NULL;

-- A gate entry resent under the same client reference is answered from the first one.
CREATE TABLE IF NOT EXISTS door_entry_refs (
    ref TEXT PRIMARY KEY,
    entry_id INTEGER NOT NULL REFERENCES door_entries(id)
);

CREATE TABLE IF NOT EXISTS client_requests (
    ref TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    -- what a money write made beside the bill (the payment, a split's new bill)
    result_id INTEGER
);

-- References a device was told were not recorded: a request that arrives late under one is
-- refused, so the answer the device acted on stays true.
CREATE TABLE IF NOT EXISTS closed_client_refs (
    ref TEXT PRIMARY KEY,
    at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- A write outside a bill that a device may send again (a delivery, a transfer, a count, a
-- write-off, a drawer's opening or cash-up, a deposit's void, a booking, an event), kept under
-- its client reference with the row it made or changed, so a resend is answered from that row.
CREATE TABLE IF NOT EXISTS kept_writes (
    ref TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    made_id INTEGER NOT NULL,
    at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- 8. Indexes on the later columns of orders and payments, and the view of drawer money.

CREATE INDEX IF NOT EXISTS idx_orders_bar ON orders(bar_id);
CREATE INDEX IF NOT EXISTS idx_orders_reservation ON orders(reservation_id) WHERE reservation_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_orders_event ON orders(event_id) WHERE event_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_payments_deposit ON payments(deposit_id) WHERE deposit_id IS NOT NULL;
-- A bill's payments are read with the reference each was taken under.
CREATE INDEX IF NOT EXISTS idx_client_requests_result ON client_requests(result_id) WHERE result_id IS NOT NULL;
-- A bill is read with the references of the splits, merges and table moves that changed it.
CREATE INDEX IF NOT EXISTS idx_client_requests_moves ON client_requests(order_id) WHERE kind IN ('split', 'merge', 'table.move');

-- Every leone and dollar that went into a drawer: bills (not those paid out of a deposit,
-- which was counted when it was taken), deposits and the gate (not FREE entries).
DROP VIEW IF EXISTS drawer_money;
CREATE VIEW drawer_money AS
    SELECT 'SALE' AS source, id, shift_id, business_day, taken_by, bar_id, method, currency, amount, voided,
           CASE WHEN currency = 'USD' THEN -change_given WHEN method = 'CASH' THEN amount ELSE 0 END AS le_cash,
           CASE WHEN currency = 'USD' THEN COALESCE(fx_tendered, 0) - fx_change ELSE 0 END AS usd_cash
    FROM payments
    WHERE deposit_id IS NULL
    UNION ALL
    SELECT 'DEPOSIT', id, shift_id, business_day, taken_by, bar_id, method, currency, amount, voided,
           CASE WHEN currency = 'USD' THEN -change_given WHEN method = 'CASH' THEN amount ELSE 0 END,
           CASE WHEN currency = 'USD' THEN COALESCE(fx_tendered, 0) - fx_change ELSE 0 END
    FROM deposits
    UNION ALL
    SELECT 'DOOR', id, shift_id, business_day, taken_by, bar_id, method, currency, amount, voided,
           CASE WHEN currency = 'USD' THEN -change_given WHEN method = 'CASH' THEN amount ELSE 0 END,
           CASE WHEN currency = 'USD' THEN COALESCE(fx_tendered, 0) - fx_change ELSE 0 END
    FROM door_entries
    WHERE method <> 'FREE';

-- 9. The later columns of payments, deposits, gate entries and dollar counts are final too.

CREATE TRIGGER IF NOT EXISTS payments_phase5_never_rewritten
BEFORE UPDATE OF currency, fx_tendered, fx_change, rate, bar_id, deposit_id ON payments
BEGIN
    SELECT RAISE(ABORT, 'payments cannot be changed - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS deposits_never_deleted
BEFORE DELETE ON deposits
BEGIN
    SELECT RAISE(ABORT, 'deposits are never deleted - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS deposits_never_rewritten
BEFORE UPDATE OF receipt_no, reservation_id, event_id, method, currency, amount, tendered, change_given, fx_tendered,
    fx_change, rate, reference, shift_id, bar_id, taken_by, taken_at, business_day ON deposits
BEGIN
    SELECT RAISE(ABORT, 'deposits cannot be changed - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS deposits_void_is_final
BEFORE UPDATE OF voided ON deposits
WHEN OLD.voided = 1
BEGIN
    SELECT RAISE(ABORT, 'a void is final');
END;

CREATE TRIGGER IF NOT EXISTS door_entries_never_deleted
BEFORE DELETE ON door_entries
BEGIN
    SELECT RAISE(ABORT, 'door entries are never deleted - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS door_entries_never_rewritten
BEFORE UPDATE OF business_day, event_id, people, fee, method, currency, amount, tendered, change_given, fx_tendered,
    fx_change, rate, reference, shift_id, bar_id, taken_by, taken_at ON door_entries
BEGIN
    SELECT RAISE(ABORT, 'door entries cannot be changed - void them instead');
END;

CREATE TRIGGER IF NOT EXISTS door_entries_void_is_final
BEFORE UPDATE OF voided ON door_entries
WHEN OLD.voided = 1
BEGIN
    SELECT RAISE(ABORT, 'a void is final');
END;

CREATE TRIGGER IF NOT EXISTS cash_counts_usd_final
BEFORE UPDATE ON cash_counts_usd
BEGIN
    SELECT RAISE(ABORT, 'a cash count is final');
END;

CREATE TRIGGER IF NOT EXISTS cash_counts_usd_never_deleted
BEFORE DELETE ON cash_counts_usd
BEGIN
    SELECT RAISE(ABORT, 'a cash count is final');
END;
