#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace ovk {

// Tells a result of the current run from a late one of a run that was
// cancelled or superseded. The owner calls next() when a run starts (or when
// everything in flight must be dropped); a worker keeps the Token it was given
// and the owner drops any delivery whose token is no longer current. The
// counter is shared and atomic so a worker can also poll it to stop early.
class Generation {
public:
    using Token = quint64;

    // A worker's view of one run: it can ask whether the run is still current
    // without holding the owner, which may be gone by then.
    class Ticket {
    public:
        Ticket() = default;
        Token token() const { return m_token; }
        bool isCurrent() const { return m_counter && m_counter->load(std::memory_order_acquire) == m_token; }

    private:
        friend class Generation;
        Ticket(std::shared_ptr<const std::atomic<Token>> counter, Token token)
            : m_counter(std::move(counter)), m_token(token) {}
        std::shared_ptr<const std::atomic<Token>> m_counter;
        Token m_token = 0;
    };

    Token next() { return m_counter->fetch_add(1, std::memory_order_acq_rel) + 1; }
    Token current() const { return m_counter->load(std::memory_order_acquire); }
    bool isCurrent(Token token) const { return current() == token; }
    Ticket ticket() const { return Ticket(m_counter, current()); }
    Ticket nextTicket() { return Ticket(m_counter, next()); }

private:
    std::shared_ptr<std::atomic<Token>> m_counter = std::make_shared<std::atomic<Token>>(0);
};

} // namespace ovk
