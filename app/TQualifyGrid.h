// The 16x16 grid of a qualification run's channels, in the layout of the
// main window's grids (channel n at row n div 16, column n mod 16): green
// for a channel covered without fault, red for one with a finding, grey for
// one that the steps played have not covered yet ("non testée"). The
// tooltip of a cell gives every finding of the channel and, until it is
// covered, its coverage.
#pragma once

#include "qualify/QualifyResult.h"

#include <QWidget>

#include <array>

class TQualifyGrid : public QWidget {
    Q_OBJECT

public:
    explicit TQualifyGrid(QWidget* parent = nullptr);

    // Repaints only when something changed.
    void SetChannels(const std::array<TChannelResult, kQualifyChannels>& channels);
    void Clear();
    const TChannelResult& Channel(int n) const { return FChannels[static_cast<std::size_t>(n)]; }
    // The colour a cell is painted with, and that of its number: black or
    // white, whichever stands out more from the cell.
    QColor CellColour(int n) const;
    QColor NumberColour(int n) const;
    // The tooltip of a cell: "Voie 17 (octet 2, bit 1) : collée à 0, 256 erreurs",
    // "Voie 3 (octet 0, bit 3) : non testée, couverture 40 %".
    QString CellToolTip(int n) const;
    // The channel under a point of the widget, -1 between cells or outside.
    int ChannelAt(QPoint point) const;
    QRect CellRect(int n) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::array<TChannelResult, kQualifyChannels> FChannels{};
};
