/*
 * Takes entries at the gate and voids them, answering each time with the night's view from
 * door_day_lists. A new entry goes through entry_terms, which settles the day, fee, drawer and
 * total, and is then stored as free or as paid. For a free request the terms are worked out twice:
 * first to see whether a manager's PIN is needed, then again under the write lock, where only the
 * second result is stored. A client reference ties a resent request to the entry it first made, so
 * it isn't taken twice.
 */
#include "close/door_entries.hpp"

#include "close/door.hpp"
#include "core/audit.hpp"
#include "core/util.hpp"
#include "db/columns.hpp"
#include "db/pool.hpp"
#include "orders/client_ref.hpp"
#include "orders/money.hpp"

namespace tapfold::server::api {
namespace {

// Limits for one entry; 500 people is still accepted.
constexpr std::int64_t kMostPeople = 500;
constexpr std::size_t kFreeNoteLength = 120;

// What an entry is worth, read afresh under the write lock (and once before it, to know
// whether a free pass needs a manager's PIN).
struct EntryTerms {
    std::string day;
    double fee = 0;
    std::optional<std::string> event_name;
    OpenDrawer drawer;
    double total = 0;
};

// The checks run in a fixed order and the first failure is the one returned: role, event, then
// open drawer. The drawer is required for free entries as well, since its shift and bar are stored
// with each row.
Result<EntryTerms> entry_terms(db::Connection& c, const Actor& actor, const EntryInput& in) {
    TRY(require_payment_role(c, actor));
    EntryTerms t;
    t.day = TRY(current_business_day(c));
    t.fee = TRY(night_fee(c, t.day)).fee;
    // The event's fee replaces the night's only when it has one. With a night fee of 50, three
    // people owe 240 for an event at 80, 150 for an event without a fee and 0 for an event at 0.
    if (in.event_id) {
        auto st = TRY(db::maybe_first_row(
            c, "SELECT name, door_fee FROM events WHERE id = ?1 AND event_date = ?2 AND status <> 'CANCELLED'",
            *in.event_id, t.day));
        // An unknown id, another day's event and a cancelled one all end here.
        if (!st) return fail(Error::bad_request("that event isn't on tonight"));
        std::string name;
        std::optional<double> event_fee;
        TRY(db::RowReader(*st).read(name).read(event_fee).finish());
        t.event_name = name;
        if (event_fee) t.fee = *event_fee;
    }
    t.drawer = TRY(require_open_drawer(c, actor));
    t.total = round_cents(static_cast<double>(in.people) * t.fee);
    return t;
}

// Asking for free entry when nothing is owed is not a pass, so it needs neither reason nor PIN.
bool is_free_pass(const EntryTerms& t, const EntryInput& in) { return t.total > 0 && in.free; }

// The night of the entry first taken under this reference, if any; refused when another kind
// of write was recorded under it.
Result<std::optional<std::string>> resent_entry_day(db::Connection& c, const std::optional<std::string>& ref) {
    // Without a reference there is nothing to match, and a resent request is taken as a new entry.
    if (!ref) return std::optional<std::string>{};
    auto day = TRY(db::read_first_text(
        c, "SELECT d.business_day FROM door_entry_refs r JOIN door_entries d ON d.id = r.entry_id WHERE r.ref = ?1",
        *ref));
    if (!day) TRY(refuse_client_ref_of_another_write(c, *ref));
    return day;
}

}  // namespace

Tender free_door_entry(std::string_view text) {
    Tender t;
    t.method = "FREE";
    t.currency = "LE";
    t.reference = std::string(unicode_prefix(text, kFreeNoteLength));
    return t;
}

// "Jazz" becomes " (Jazz)", ready to append to the audit line; no text stays empty.
std::optional<std::string> bracketed_suffix(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return " (" + *text + ")";
}

Result<Json> post_door_entries(ServerState& state, const Actor& actor, const HttpRequest& request,
                               const EntryInput& in, const MoneyIn& money) {
    if (in.people < 1 || in.people > kMostPeople) return fail(Error::bad_request("how many people?"));
    const auto ref = TRY(checked_client_ref(in.client_ref));

    // A free pass needs a manager's PIN, which is checked before the write lock is taken.
    std::optional<Approver> approver;
    if (in.free) {
        const auto first_look = TRY(db::with_conn(state.pool, [&](db::Connection& c) -> Result<std::optional<EntryTerms>> {
            // An empty result means the entry was already taken, so a resend isn't asked for a PIN
            // again; the transaction below answers it.
            if (TRY(resent_entry_day(c, ref))) return std::optional<EntryTerms>{};
            return std::optional<EntryTerms>{TRY(entry_terms(c, actor, in))};
        }));
        if (first_look && is_free_pass(*first_look, in)) {
            TRY(require_reason(in.reason));
            approver = TRY(require_manager_approval(state.login_attempts, state.pool, session_pin_source(request), actor, in.approval));
        }
    }

    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Looked up again under the lock, because the same request may have been stored since the
        // first look. The answer shows that entry's own night, which may no longer be the current
        // one.
        if (const auto day = TRY(resent_entry_day(c, ref))) return door_day_lists(c, *day);
        const auto t = TRY(entry_terms(c, actor, in));
        Tender tender;
        std::string summary;
        // Tested before in.free, so an entry that owes nothing is recorded as FREE whatever
        // payment was sent with it.
        if (t.total <= 0) {
            tender = free_door_entry("");
            summary = "Let " + std::to_string(in.people) + " in (no fee)";
        } else if (in.free) {
            // Checked again because the first look skips the reason when nothing was owed then.
            const auto reason = TRY(require_reason(in.reason));
            // The fee went up between the first look and the lock: the PIN was never asked.
            if (!approver) return fail(Error::bad_request("a manager must approve this with their PIN"));
            const auto note = reason + " (let in free by " + approver->name + ")";
            tender = free_door_entry(note);
            summary = "Let " + std::to_string(in.people) + " in free: " + note;
        } else {
            tender = TRY(check_tender(c, money, t.total, true));
            summary = std::to_string(in.people) + " in at " + amount_text(t.fee) + " each: " + amount_text(tender.amount) +
                      " by " + tender.method;
        }
        // The fee per person is stored even for a free pass, so the row still shows what would
        // have been charged.
        TRY(c.execute("INSERT INTO door_entries (business_day, event_id, people, fee, method, currency, amount, "
                      "tendered, change_given, fx_tendered, fx_change, rate, reference, shift_id, bar_id, taken_by) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                      t.day, in.event_id, in.people, t.fee, tender.method, tender.currency, tender.amount,
                      tender.tendered, tender.change_given, tender.fx_tendered, tender.fx_change, tender.rate,
                      tender.reference, t.drawer.shift_id, t.drawer.bar_id, actor.id));
        // Taken right after the insert, because the inserts that follow would change the
        // connection's last row id.
        const auto id = c.last_insert_rowid();
        if (ref) TRY(refuse_closed_client_ref(c, *ref));
        // Written in the same transaction as the entry; resent_entry_day finds the entry through
        // this row when the request comes again.
        if (ref) TRY(c.execute("INSERT INTO door_entry_refs (ref, entry_id) VALUES (?1, ?2)", *ref, id));
        TRY(write_audit(c, actor, "door", "entry", summary + bracketed_suffix(t.event_name).value_or(""), id));
        return door_day_lists(c, t.day);
    });
}

Result<Json> post_door_entries_by_id_void(ServerState& state, const Actor& actor, std::int64_t id,
                                          const VoidEntryInput& in) {
    const auto reason = TRY(require_reason(in.reason));
    return db::write_tx(state.pool, [&](db::Connection& c) -> Result<Json> {
        // Read inside the write transaction, so the void, day and drawer checks still hold when
        // the row is updated. The LEFT JOIN keeps an entry without a shift; its drawer status is
        // then empty, which never equals "CLOSED".
        auto st = TRY(db::maybe_first_row(c,
                                          "SELECT d.business_day, d.people, d.amount, d.voided, s.status "
                                          "FROM door_entries d LEFT JOIN shifts s ON s.id = d.shift_id WHERE d.id = ?1",
                                          id));
        if (!st) return fail(Error::not_found());
        std::string day;
        std::int64_t people = 0;
        double amount = 0;
        bool voided = false;
        std::optional<std::string> drawer_status;
        TRY(db::RowReader(*st).read(day).read(people).read(amount).read(voided).read(drawer_status).finish());
        if (voided) return fail(Error::bad_request("that entry is already void"));
        // A void lowers the people and takings counted for the entry's day, so it is refused once
        // that day is closed.
        if (TRY(is_day_closed(c, day)))
            return fail(Error::bad_request(day + " has been closed — its door entries can't change"));
        if (drawer_status == "CLOSED") return fail(Error::bad_request("that drawer has already been cashed up"));
        // The row is marked, not deleted: it stays in the gate's list with its reason but drops
        // out of door_takings_by_method.
        TRY(c.execute("UPDATE door_entries SET voided = 1, void_reason = ?1, voided_by = ?2, "
                      "voided_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3",
                      reason, actor.id, id));
        TRY(write_audit(c, actor, "door", "entry.void",
                        "Voided a door entry (" + std::to_string(people) + " people, " + amount_text(amount) + ") — " +
                            reason,
                        id));
        return door_day_lists(c, day);
    });
}

}  // namespace tapfold::server::api
