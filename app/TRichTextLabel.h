// A transparent label for the program's own formatted text (never for text
// that comes from outside: that is shown as plain text elsewhere).
#pragma once

#include <QLabel>

class TRichTextLabel : public QLabel {
    Q_OBJECT

public:
    explicit TRichTextLabel(QWidget* parent = nullptr);

    // One paragraph of text runs, each with its colour, in the label's font.
    struct TRun {
        QString Text;
        QColor Color;
    };
    void SetParagraph(const QList<TRun>& runs, Qt::Alignment alignment);
};
