#include "DrevanKit/SqlitePool.h"

#include <sqlite3.h>

namespace DrevanKit {

namespace {
[[noreturn]] void closedError() { throw SqliteError(SQLITE_MISUSE, "database is closed"); }
}  // namespace

SqlitePool::SqlitePool(const std::string& path, Configuration configuration)
    : path_(path), configuration_(std::move(configuration)) {
  if (configuration_.maximumReaderCount < 1) configuration_.maximumReaderCount = 1;
  writer_ = SqliteConnection::open(path);
  writer_->executeScript("PRAGMA journal_mode = WAL");
  if (configuration_.prepareWriter) configuration_.prepareWriter(*writer_);
}

SqlitePool::~SqlitePool() {
  try {
    close();
  } catch (...) {
  }
}

int SqlitePool::openReaderCount() const {
  std::lock_guard lock(readersMutex_);
  return openReaders_;
}

std::unique_ptr<SqliteConnection> SqlitePool::takeReader() {
  std::unique_lock lock(readersMutex_);
  for (;;) {
    if (closed_) closedError();
    if (!idleReaders_.empty()) {
      auto reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return reader;
    }
    if (openReaders_ < configuration_.maximumReaderCount) {
      ++openReaders_;
      lock.unlock();
      try {
        return SqliteConnection::open(path_, SqliteConnection::OpenMode::readOnly);
      } catch (...) {
        lock.lock();
        --openReaders_;
        readerAvailable_.notify_one();
        throw;
      }
    }
    readerAvailable_.wait(lock);
  }
}

void SqlitePool::giveBackReader(std::unique_ptr<SqliteConnection> reader) {
  std::lock_guard lock(readersMutex_);
  if (closed_) {
    --openReaders_;
    reader.reset();
  } else {
    idleReaders_.push_back(std::move(reader));
  }
  readerAvailable_.notify_one();
}

void SqlitePool::withReader(const std::function<void(SqliteConnection&)>& body) {
  auto reader = takeReader();
  struct Return {
    SqlitePool* pool;
    std::unique_ptr<SqliteConnection>* reader;
    ~Return() { pool->giveBackReader(std::move(*reader)); }
  } giveBack{this, &reader};
  body(*reader);
}

void SqlitePool::withWriter(const std::function<void(SqliteConnection&)>& body) {
  std::lock_guard lock(writerMutex_);
  if (!writer_) closedError();
  body(*writer_);
}

void SqlitePool::close() {
  {
    std::lock_guard lock(readersMutex_);
    closed_ = true;
    openReaders_ -= static_cast<int>(idleReaders_.size());
    idleReaders_.clear();
    readerAvailable_.notify_all();
  }
  std::lock_guard lock(writerMutex_);
  writer_.reset();
}

std::unique_ptr<SqliteQueue> SqliteQueue::inMemory() {
  return std::make_unique<SqliteQueue>(SqliteConnection::openInMemory());
}

SqliteQueue::SqliteQueue(std::unique_ptr<SqliteConnection> connection) : connection_(std::move(connection)) {}

void SqliteQueue::withReader(const std::function<void(SqliteConnection&)>& body) {
  std::lock_guard lock(mutex_);
  if (!connection_) closedError();
  body(*connection_);
}

void SqliteQueue::withWriter(const std::function<void(SqliteConnection&)>& body) {
  std::lock_guard lock(mutex_);
  if (!connection_) closedError();
  body(*connection_);
}

void SqliteQueue::close() {
  std::lock_guard lock(mutex_);
  connection_.reset();
}

}  // namespace DrevanKit
