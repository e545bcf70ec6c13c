// "Propriétés du périphérique": what one HID device says about itself (its
// identity, strings, languages, capabilities, button and value caps, link
// collections and decoded report descriptor), one tab per section, read-only.
// The same inspection as kestrine256-cli's "info"; it was taken through a
// query-only handle of its own, so the window keeps its device meanwhile.
#pragma once

#include "inspect/DeviceInspection.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class QTabWidget;

class TfmDeviceProperties : public QDialog {
    Q_OBJECT

public:
    explicit TfmDeviceProperties(const kinspect::DeviceInspection& inspection,
                                 QWidget* owner = nullptr);

    // Every section, titles included, as the "Copier" button copies it.
    QString AllText() const;

    QTabWidget* tabSections = nullptr;
    QPushButton* btnCopy = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void CopyAll();
};
