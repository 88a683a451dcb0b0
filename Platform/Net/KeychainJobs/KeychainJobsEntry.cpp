// The module's entry point (Platform/Net/KeychainJobs.h): the keychain library's jobs.
#include "Platform/Net/KeychainJobs.h"

#include <QtCore/QObject>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

using platform::KeychainJobError;
using platform::KeychainJobKind;

KeychainJobError errorOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError: return KeychainJobError::none;
    case QKeychain::EntryNotFound: return KeychainJobError::entryNotFound;
    case QKeychain::CouldNotDeleteEntry: return KeychainJobError::couldNotDeleteEntry;
    case QKeychain::AccessDeniedByUser: return KeychainJobError::accessDeniedByUser;
    case QKeychain::AccessDenied: return KeychainJobError::accessDenied;
    case QKeychain::NoBackendAvailable: return KeychainJobError::noBackendAvailable;
    case QKeychain::NotImplemented: return KeychainJobError::notImplemented;
    case QKeychain::OtherError: return KeychainJobError::other;
  }
  // Catches an error value outside the cases above, so the caller still gets a failure.
  return KeychainJobError::other;
}

void startJob(KeychainJobKind kind, const QString& service, const QString& key, const QByteArray& data,
              std::function<void(KeychainJobError, QByteArray)> finished) {
  QKeychain::Job* job = nullptr;
  switch (kind) {
    case KeychainJobKind::read: job = new QKeychain::ReadPasswordJob(service); break;
    case KeychainJobKind::write: {
      auto* write = new QKeychain::WritePasswordJob(service);
      // Stored as binary, since the data need not be valid text.
      write->setBinaryData(data);
      job = write;
      break;
    }
    case KeychainJobKind::remove: job = new QKeychain::DeletePasswordJob(service); break;
  }
  // The job deletes itself after it has finished, so no owner is kept here and the pointer must
  // not be used later.
  job->setAutoDelete(true);
  job->setInsecureFallback(false);  // never into a plain file
  job->setKey(key);
  // Connected before start(), so the outcome cannot be missed. The job is also the context object,
  // which ends the connection together with it.
  QObject::connect(job, &QKeychain::Job::finished, job,
                   [finished = std::move(finished)](QKeychain::Job* done) {
                     QByteArray bytes;
                     if (done->error() == QKeychain::NoError) {
                       // The cast gives null for write and delete jobs, so their bytes stay empty.
                       if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done)) bytes = reader->binaryData();
                     }
                     finished(errorOf(done->error()), std::move(bytes));
                   });
  job->start();
}

// Has static storage, so the pointer handed out stays valid as long as the module is loaded.
const platform::KeychainJobs kJobs{platform::KeychainJobs::kVersion, &startJob};

}  // namespace

// C linkage keeps the symbol name exactly as the loading side spells it, and default visibility
// exports it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const platform::KeychainJobs* orvek_keychain_module() {
  return &kJobs;
}
