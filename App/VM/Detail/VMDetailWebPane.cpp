/*
 * Builds one VM's web pane from the model's scope, then keeps it in step through one observed
 * rendering. The constructor hands the web engine module a full set of inputs; follow() later
 * passes the existing view a smaller set, so the page is updated and not replaced. The VM's name
 * is taken once at construction, and both the rendering and the page's address callback compare
 * against it, because the model can move on to another VM while this pane is kept.
 */
#include "App/VM/Detail/VMDetailWebPane.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Look/Metrics.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VMWeb/BrowserBar.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/VMWeb/VMWebView.h"
#include "App/WebHost/WebEngineModule.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The VM's own site, the pane's home.
std::optional<QUrl> siteOf(const VMScope& scope) {
  // Clears the override on a copy, so webAddress() falls back to the VM's own site while the pane
  // itself still opens the override.
  VMScope own = scope;
  own.webOverrideURL.reset();
  return VMDetailView::webAddress(own);
}

}  // namespace

VMDetailWebPane::VMDetailWebPane(VMDetailModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)), vmName_(model.vmName()) {
  setObjectName(QStringLiteral("vm-detail-web"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  const VMScope scope = model_.scope();
  VMWebViewInputs in;
  // No address becomes an empty QUrl here, while follow() skips the update and leaves the page as
  // it is.
  in.url = VMDetailView::webAddress(scope).value_or(QUrl());
  in.api = services_.api;
  in.sessions = services_.sessions;
  in.accountID = services_.accountID;
  in.vmName = vmName_;
  in.proxyURLString = scope.currentVM.httpsURL;
  in.reloadToken = scope.webReloadToken;
  in.homeURL = siteOf(scope);
  in.homeToken = scope.webHomeToken;
  in.controller = model_.scopedObjects().entry(vmName_).webController;
  in.browserMode = true;
  in.stores = services_.stores.get();
  in.platform = services_.platform;
  in.recorder = services_.recorder;
  // Reads in.controller, so it has to come before in is moved into the view.
  bar_ = new BrowserBar(in.controller, services_.recorder, this);
  // The web engine module is loaded with the first pane; where it cannot be, the pane says why instead.
  std::string error;
  QWidget* shown = nullptr;
  if (const WebEngineModule* web = webEngineModule(&error)) {
    view_ = web->makeVMWebView(std::move(in), this);
    shown = view_;
  } else {
    shown = webEngineUnavailableView(error, this);
  }
  layout->addWidget(bar_);
  layout->addWidget(shown, 1);
  follow();
}

VMDetailWebPane::~VMDetailWebPane() = default;

void VMDetailWebPane::follow() {
  if (!view_) return;
  platform::observeRendering(this, [this] {
    const auto& scopes = model_.scopes.get();
    // Read for the subscription alone: a change of the inputs runs this rendering again.
    model_.inputsVersion.get();
    const auto found = scopes.find(vmName_);
    // A VM whose scope was never written still shows what the inputs gave it.
    const VMScope scope = found != scopes.end() ? found->second : model_.scope();
    // The fallback scope belongs to the VM the model shows now, which may no longer be this
    // pane's.
    if (found == scopes.end() && model_.vmName() != vmName_) return;
    VMWebViewInputs in;
    const auto address = VMDetailView::webAddress(scope);
    if (!address) return;
    in.url = *address;
    in.reloadToken = scope.webReloadToken;
    in.homeURL = siteOf(scope);
    in.homeToken = scope.webHomeToken;
    const std::string vm = vmName_;
    VMDetailModel* model = &model_;
    in.onURLChange = [model, vm](const QUrl& url) {
      // A page kept in a hidden pane can still report; without this check its address would land
      // in another VM's scope.
      if (model->vmName() != vm) return;
      VMScope next = model->scope();
      next.webCurrentURL = url;
      model->setScope(next);
    };
    view_->update(in);
  });
}

}  // namespace orvek

#include "moc_VMDetailWebPane.cpp"
