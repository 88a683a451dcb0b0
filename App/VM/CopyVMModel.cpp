#include "App/VM/CopyVMModel.h"

#include <exception>
#include <stdexcept>

#include "App/Networking/API/APIClient.h"
#include "App/VM/CopyVMNames.h"
#include "App/VM/VMLog.h"
#include "Platform/Text.h"
#include "Platform/ErrorText.h"

namespace orvek {

std::shared_ptr<CopyVMModel> CopyVMModel::make(std::shared_ptr<APIClient> api, std::string sourceVMName,
                                               CreatedHandler onCreated) {
  return std::shared_ptr<CopyVMModel>(new CopyVMModel(std::move(api), std::move(sourceVMName), std::move(onCreated)));
}

CopyVMModel::CopyVMModel(std::shared_ptr<APIClient> api, std::string sourceVMName, CreatedHandler onCreated)
    : api_(std::move(api)), sourceVMName_(std::move(sourceVMName)), onCreated_(std::move(onCreated)) {}

void CopyVMModel::appear() { hostname.set(randomVMName()); }

void CopyVMModel::setHostname(std::string text) {
  if (text == hostname.peek()) return;
  hostname.setAlways(std::move(text));
  hostnameValidation.set(std::nullopt);
}

void CopyVMModel::setPrompt(std::string text) {
  if (text == prompt.peek()) return;
  prompt.setAlways(std::move(text));
}

QCoro::Task<void> CopyVMModel::copy() {
  // Kept alive to the end: the copy finishes even when the sheet has gone.
  const auto self = shared_from_this();
  const std::uint64_t attempt = ++attempt_;
  const std::string name = normalizedVMName(hostname.peek());
  error.set(std::nullopt);
  hostnameValidation.set(std::nullopt);

  const std::shared_ptr<APIClient> api = api_;
  std::exception_ptr failure;
  HostnameCheckResponse reply;
  try {
    if (!api) throw std::runtime_error("The account of this VM is not signed in.");
    reply = co_await api->checkHostname(name);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Checking the copy's hostname");
    failure = std::current_exception();
  }
  // A newer press of Copy started over while this check ran: its own answer decides.
  if (attempt != attempt_) co_return;
  if (failure) {
    error.set(platform::errorText(failure));
    co_return;
  }
  if (auto refusal = hostnameRefusal(reply)) {
    hostnameValidation.set(std::move(refusal));
    co_return;
  }

  // A name the service accepted but that is no host label is refused in the words the user typed it in.
  if (auto invalid = vmNameRefusal(hostname.peek())) {
    error.set(std::move(invalid));
    co_return;
  }
  std::string commandLine;
  try {
    commandLine = copyVMCommandLine(sourceVMName_, name);
  } catch (...) {
    // The service accepted a name its command shell must not see: nothing is sent.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Building the copy command");
    error.set(platform::currentErrorText());
    co_return;
  }
  isCopying.set(true);
  try {
    co_await api->exec(commandLine);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Copying the VM");
    failure = std::current_exception();
  }
  if (failure) {
    error.set(platform::errorText(failure));
    isCopying.set(false);
    co_return;
  }

  const std::string trimmedPrompt(platform::trimmed(prompt.peek()));
  if (dismiss) dismiss();
  if (onCreated_) onCreated_(name, trimmedPrompt.empty() ? std::nullopt : std::optional<std::string>(trimmedPrompt));
}

}  // namespace orvek
