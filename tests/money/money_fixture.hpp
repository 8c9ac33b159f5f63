#pragma once
// The rounds fixture (the real server, the Owner signed in on the night of 1 March 2025, a
// small menu and an open bill) with helpers for the money routes: payments, voids, discounts,
// splits, merges, cancels and payment voids.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rounds/rounds_fixture.hpp"

namespace tapfold::test {

class MoneyApi : public RoundsApi {
protected:
    // An open drawer for the person, as a manager would have started it.
    std::int64_t open_drawer(std::int64_t user_id, std::optional<std::int64_t> bar_id = std::nullopt) {
        return rows.sql("INSERT INTO shifts (user_id, business_day, opened_by, bar_id) VALUES (?1, ?2, 1, ?3)", user_id,
                        kTonight, bar_id);
    }
    void take_dollars_at(double rate) {
        rows.sql("UPDATE app_settings SET usd_enabled = 1");
        rows.sql("INSERT INTO exchange_rates (business_day, rate, set_by) VALUES (?1, ?2, 1)", kTonight, rate);
    }
    // A reservation with the given deposits (leones, cash); their ids.
    std::vector<std::int64_t> booking_with_deposits(std::int64_t order, const std::vector<double>& amounts) {
        const auto booking = rows.sql("INSERT INTO reservations (name, res_date) VALUES ('Kamara', ?1)", kTonight);
        rows.sql("UPDATE orders SET reservation_id = ?1 WHERE id = ?2", booking, order);
        std::vector<std::int64_t> ids;
        for (const auto amount : amounts)
            ids.push_back(rows.sql("INSERT INTO deposits (receipt_no, reservation_id, method, amount, business_day) "
                                   "VALUES ((SELECT ifnull(max(receipt_no), 0) + 1000 FROM deposits), ?1, 'CASH', ?2, ?3)",
                                   booking, amount, kTonight));
        return ids;
    }

    static std::string path(std::int64_t order, const std::string& what) {
        return "/api/orders/" + std::to_string(order) + "/" + what;
    }
    ClientResponse post(const std::string& to, const Json& body, const std::string& cookie = {}) {
        return send("POST", to, body.dump(), cookie.empty() ? admin : cookie);
    }
    // The route answered 200; its JSON.
    Json ok(const ClientResponse& res) {
        if (res.status != 200) throw std::runtime_error("answered " + std::to_string(res.status) + " " + res.body);
        return res.json();
    }
};

}  // namespace tapfold::test
