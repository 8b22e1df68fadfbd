/*
 * Lets a caller hold the write lock across several storage operations, by wrapping an Immediate
 * sql::Transaction that begin_write starts.
 */
#include "storage/sqlite.hpp"
#include "storage/storage.hpp"

namespace kestrune {

WriteTransaction::WriteTransaction(std::unique_ptr<sql::Transaction> tx) : tx_(std::move(tx)) {}
WriteTransaction::WriteTransaction(WriteTransaction&&) noexcept = default;
WriteTransaction::~WriteTransaction() = default;

Result<void> WriteTransaction::commit() {
    // Moving a WriteTransaction leaves its tx_ null, so commit only on the object moved to.
    return tx_->commit();
}

Result<WriteTransaction> Storage::begin_write() {
    KESTRUNE_ASSIGN(auto tx, sql::Transaction::begin(*conn_, sql::Transaction::Mode::Immediate));
    return WriteTransaction(std::make_unique<sql::Transaction>(std::move(tx)));
}

}  // namespace kestrune
