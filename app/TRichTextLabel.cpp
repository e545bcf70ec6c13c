/*
 * Builds its text as HTML with one coloured span per run, each run's text escaped so that it shows
 * as plain characters in its colour; the label paints no background of its own.
 */
#include "app/TRichTextLabel.h"

TRichTextLabel::TRichTextLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setWordWrap(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void TRichTextLabel::SetParagraph(const QList<TRun>& runs, Qt::Alignment alignment) {
    QString html;
    for (const TRun& run : runs)
        html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                    .arg(run.Color.name(), run.Text.toHtmlEscaped());
    setAlignment(alignment);
    setText(html);
}
