/*
 * Draws one square per channel from a copy of the results it was last given; colours, tooltips and
 * hit tests are all worked out from that copy by channel index. The painting and ChannelAt share
 * the arithmetic of CellRect: 22-pixel cells with 2-pixel gaps, sixteen to a row.
 */
#include "app/TQualifyGrid.h"

#include "app/uColours.h"
#include "qualify/pdf/QualifyPdf.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int kCell = 22;
constexpr int kGap = 2;
constexpr int kPitch = kCell + kGap;

} // namespace

TQualifyGrid::TQualifyGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("grdChannels"));
    setFixedSize(sizeHint());
}

QSize TQualifyGrid::sizeHint() const {
    // Sixteen cells at a 24-pixel pitch plus the trailing gap give 16*24+2 = 386 pixels on each
    // side, and the constructor fixes the widget to this size.
    return {16 * kPitch + kGap, 16 * kPitch + kGap};
}

void TQualifyGrid::SetChannels(const std::array<TChannelResult, kQualifyChannels>& channels) {
    bool changed = false;
    // Copies only the channels that compare unequal, and repaints only when at least one did.
    for (std::size_t n = 0; n < channels.size(); ++n)
        if (!(FChannels[n] == channels[n])) {
            FChannels[n] = channels[n];
            changed = true;
        }
    if (changed)
        update();
}

void TQualifyGrid::Clear() {
    // Sets every channel to a default-constructed result, repainting only if any channel changed.
    SetChannels({});
}

QColor TQualifyGrid::CellColour(int n) const {
    const TChannelResult& c = Channel(n);
    if (c.Passed())
        return QColor::fromString(QLatin1String(kQualifyPassColour));
    if (c.Failed())
        return QColor::fromString(QLatin1String(kQualifyFailColour));
    return QColor::fromString(QLatin1String(kQualifyUntestedColour));
}

QColor TQualifyGrid::NumberColour(int n) const {
    return ReadableOn(CellColour(n));
}

QString TQualifyGrid::CellToolTip(int n) const {
    const TChannelResult& c = Channel(n);
    QString text = ChannelName(n) + QStringLiteral(" : ") + DiagnosisText(c);
    if (c.Errors > 0)
        text += QStringLiteral(", %1 erreur%2").arg(c.Errors).arg(c.Errors > 1 ? "s" : "");
    if (!c.Coverage.Complete())
        text += QStringLiteral(", couverture %1 %").arg(c.Coverage.Percent());
    return text;
}

QRect TQualifyGrid::CellRect(int n) const {
    return {kGap + (n % 16) * kPitch, kGap + (n / 16) * kPitch, kCell, kCell};
}

int TQualifyGrid::ChannelAt(QPoint point) const {
    // Integer division truncates toward zero, so x = 1 would give column 0; the check on kGap
    // rejects it. x = 27 gives column (27-2)/24 = 1. x = 24 gives column 0 but lies in the gap
    // after cell 0, which spans 2 to 23, so the CellRect test returns -1.
    const int col = (point.x() - kGap) / kPitch;
    const int row = (point.y() - kGap) / kPitch;
    if (point.x() < kGap || point.y() < kGap || col > 15 || row > 15)
        return -1;
    const int n = row * 16 + col;
    return CellRect(n).contains(point) ? n : -1;
}

void TQualifyGrid::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    QFont small = font();
    small.setPointSize(6);
    painter.setFont(small);
    for (int n = 0; n < kQualifyChannels; ++n) {
        const QRect cell = CellRect(n);
        painter.fillRect(cell, CellColour(n));
        painter.setPen(NumberColour(n));
        painter.drawText(cell, Qt::AlignCenter, QString::number(n));
    }
}

bool TQualifyGrid::event(QEvent* event) {
    // Shows a tooltip for the cell under the mouse. Passing CellRect hides the tip once the mouse
    // leaves that cell, and returning true in both branches keeps the default tooltip from
    // showing.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int n = ChannelAt(help->pos());
        if (n < 0)
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), CellToolTip(n), this, CellRect(n));
        return true;
    }
    return QWidget::event(event);
}
