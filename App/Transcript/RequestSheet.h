#pragma once

// A sheet shown for a request field of a transcript's sheet presenter (MessageSheetPresenter): while the field holds
// a request its sheet shows over `container`'s window; a request of a new id replaces the sheet, and dismissing the
// sheet clears the field (unless another request took its place meanwhile).
//
//   presentRequestSheet(container, presenter.fullText, [](const FullTextRequest& request, QWidget* parent) {
//     return new FullTextSheet(...);
//   });

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Observation.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

template <typename Request>
void presentRequestSheet(QWidget* container, platform::Observed<std::optional<Request>>& field,
                         std::function<QDialog*(const Request&, QWidget*)> make) {
  auto sheet = std::make_shared<QPointer<QDialog>>();
  auto shownID = std::make_shared<QUuid>();
  platform::observeRendering(container, [container, &field, make, sheet, shownID] {
    const auto& request = field.get();
    if (!request) {
      if (*sheet) (*sheet)->close();
      return;
    }
    if (*sheet && *shownID == request->id) return;
    if (*sheet) {
      (*sheet)->disconnect();
      (*sheet)->close();
      (*sheet)->deleteLater();
    }
    *shownID = request->id;
    QDialog* dialog = make(*request, container->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = request->id;
    QObject::connect(dialog, &QDialog::finished, container, [&field, id] {
      if (field.get() && field.get()->id == id) field.set(std::nullopt);
    });
    *sheet = dialog;
    dialog->show();
  });
}

}  // namespace orvek
