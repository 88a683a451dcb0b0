#include "App/VM/NewVMInlineSheet.h"

#include <exception>
#include <stdexcept>

#include "App/Networking/API/APIClient.h"
#include "App/VM/CopyVMNames.h"
#include "App/VM/VMLog.h"
#include "Platform/ErrorText.h"
#include "Platform/Text.h"

namespace orvek {

std::shared_ptr<NewVMInlineSheet> NewVMInlineSheet::make(std::shared_ptr<APIClient> api, CreateHandler onCreate) {
  return std::shared_ptr<NewVMInlineSheet>(new NewVMInlineSheet(std::move(api), std::move(onCreate)));
}

NewVMInlineSheet::NewVMInlineSheet(std::shared_ptr<APIClient> api, CreateHandler onCreate)
    : api_(std::move(api)), onCreate_(std::move(onCreate)) {}

QCoro::Task<void> NewVMInlineSheet::prepare() {
  const auto self = shared_from_this();
  if (hostname.peek().empty()) hostname.set(randomVMName());
  if (focusHostname) focusHostname();
  if (!tagSummaries.peek().empty() || !api_) co_return;
  try {
    auto loaded = co_await api_->fetchIntegrations();
    tagSummaries.set(std::move(loaded));
  } catch (...) {
    // Nothing shown: the tag picker stays hidden and the VM is made without tags.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Loading the tag summaries");
  }
}

void NewVMInlineSheet::setHostname(std::string text) {
  if (text == hostname.peek()) return;
  hostname.setAlways(std::move(text));
  hostnameError.set(std::nullopt);
}

void NewVMInlineSheet::clearHostname() {
  hostname.set(std::string());
  hostnameError.set(std::nullopt);
}

void NewVMInlineSheet::randomizeHostname() {
  hostname.set(randomVMName());
  hostnameError.set(std::nullopt);
}

bool NewVMInlineSheet::canSubmit() const {
  return !isSubmitting.peek() && !platform::trimmed(hostname.peek(), platform::CharacterSet::whitespaces).empty();
}

QCoro::Task<void> NewVMInlineSheet::submit() {
  if (!canSubmit()) co_return;
  const std::string name = normalizedVMName(hostname.peek());
  if (name.empty()) co_return;
  // Kept alive to the end: an accepted name is handed over even when the sheet has gone meanwhile.
  const auto self = shared_from_this();
  const std::uint64_t mine = ++submissions_;
  isSubmitting.set(true);
  std::exception_ptr failure;
  HostnameCheckResponse reply;
  try {
    if (!api_) throw std::runtime_error("The account for new VMs is not signed in.");
    reply = co_await api_->checkHostname(name);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Checking the new VM's hostname");
    failure = std::current_exception();
  }
  if (mine <= cancelledUpTo_) {
    // The user cancelled while the service answered: nothing is created.
    co_return;
  }
  if (failure) {
    hostnameError.set(platform::errorText(failure));
    isSubmitting.set(false);
    co_return;
  }
  if (auto refusal = hostnameRefusal(reply)) {
    hostnameError.set(std::move(refusal));
    isSubmitting.set(false);
    co_return;
  }
  // As the copy sheet does: a name the service accepted but that is no host label is not created.
  if (auto invalid = vmNameRefusal(hostname.peek())) {
    hostnameError.set(std::move(invalid));
    isSubmitting.set(false);
    co_return;
  }
  if (onCreate_) co_await onCreate_(name, tags.peek());
  isSubmitting.set(false);
}

void NewVMInlineSheet::cancel() {
  cancelledUpTo_ = submissions_;
  isSubmitting.set(false);
  if (dismiss) dismiss();
}

}  // namespace orvek
