/*
 * Turns the history's counts into Qt Charts charts that the caller owns; each series and axis is
 * created with new and handed to its chart through addSeries and addAxis. RunsPerDayChart plots
 * two lines over a date axis, one point per day. The two Pareto builders only turn their counts
 * into label and count bars and leave the drawing to ParetoChart. ParetoChart takes the bars in
 * the order given, without sorting them, and draws a cumulative percentage line on its own
 * right-hand axis.
 */
#include "app/uHistoryCharts.h"
#include "records/QualifyRecord.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>

#include <numeric>

namespace {

// One bar: its category label and its height.
struct TParetoBar {
    QString Name;
    qint64 Count = 0;
};

QChart* NewChart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

// Bars of the first kParetoBars, and the share of all of them that the bars
// so far account for.
QChart* ParetoChart(const QString& title, const QString& barName,
                    const std::vector<TParetoBar>& bars) {
    QChart* chart = NewChart(title);
    // The total runs over every bar, not only the shown ones, so the line ends below 100 when bars
    // are cut: 25 bars of 4 give a total of 100, and the twentieth point reads 80.
    const qint64 total =
        std::accumulate(bars.begin(), bars.end(), qint64{0},
                        [](qint64 sum, const TParetoBar& b) { return sum + b.Count; });
    auto* set = new QBarSet(barName);
    auto* cumulative = new QLineSeries;
    cumulative->setName(QStringLiteral("Cumul (%)"));
    QStringList names;
    qint64 sum = 0;
    // Starts at 1 so that the count axis keeps a range of 0 to 1 when there are no bars or every
    // count is zero.
    qint64 highest = 1;
    const int shown = std::min(static_cast<int>(bars.size()), kParetoBars);
    for (int i = 0; i < shown; ++i) {
        const TParetoBar& bar = bars[static_cast<std::size_t>(i)];
        *set << static_cast<double>(bar.Count);
        names << bar.Name;
        sum += bar.Count;
        highest = std::max(highest, bar.Count);
        // The point's x is the bar's index, so on the category axis it sits over bar i; a zero
        // total plots 0 instead of dividing by zero.
        cumulative->append(i, total == 0 ? 0.0 : 100.0 * static_cast<double>(sum) / total);
    }
    auto* series = new QBarSeries;
    series->append(set);
    chart->addSeries(series);
    chart->addSeries(cumulative);

    auto* categories = new QBarCategoryAxis;
    categories->append(names);
    // Upright, a channel number of three digits or a diagnosis is cut short.
    categories->setLabelsAngle(-90);
    chart->addAxis(categories, Qt::AlignBottom);
    series->attachAxis(categories);
    cumulative->attachAxis(categories);
    auto* counts = new QValueAxis;
    counts->setRange(0, static_cast<double>(highest));
    counts->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(counts, Qt::AlignLeft);
    series->attachAxis(counts);
    auto* share = new QValueAxis;
    share->setRange(0, 100);
    share->setLabelFormat(QStringLiteral("%d %%"));
    chart->addAxis(share, Qt::AlignRight);
    cumulative->attachAxis(share);
    return chart;
}

} // namespace

QChart* RunsPerDayChart(const std::vector<TDayCount>& days) {
    QChart* chart = NewChart(QStringLiteral("Essais par jour"));
    auto* runs = new QLineSeries;
    runs->setName(QStringLiteral("Essais"));
    auto* passed = new QLineSeries;
    passed->setName(QStringLiteral("Conformes"));
    qint64 highest = 1;
    for (const TDayCount& day : days) {
        // Each day is placed at the millisecond of its local start of day.
        const auto x = static_cast<double>(day.Day.startOfDay().toMSecsSinceEpoch());
        runs->append(x, static_cast<double>(day.Runs));
        passed->append(x, static_cast<double>(day.Passed));
        highest = std::max(highest, day.Runs);
    }
    chart->addSeries(runs);
    chart->addSeries(passed);
    auto* time = new QDateTimeAxis;
    time->setFormat(QStringLiteral("dd/MM/yy"));
    // front is taken as the first day and back as the last, so days are expected in ascending
    // order; the range runs one day past the last, and with no days no range is set.
    if (!days.empty())
        time->setRange(days.front().Day.startOfDay(), days.back().Day.startOfDay().addDays(1));
    chart->addAxis(time, Qt::AlignBottom);
    // The axis top is the highest run count, which the passed line shares.
    auto* counts = new QValueAxis;
    counts->setRange(0, static_cast<double>(highest));
    counts->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(counts, Qt::AlignLeft);
    for (QLineSeries* series : {runs, passed}) {
        series->attachAxis(time);
        series->attachAxis(counts);
    }
    return chart;
}

QChart* ChannelParetoChart(const std::vector<TChannelCount>& channels, qint64 runs) {
    std::vector<TParetoBar> bars;
    for (const TChannelCount& c : channels)
        bars.push_back({QString::number(c.Channel), c.Runs});
    return ParetoChart(QStringLiteral("Voies en défaut (sur %1 essais)").arg(runs),
                       QStringLiteral("Essais où la voie est en défaut"), bars);
}

QChart* DiagnosisParetoChart(const std::vector<TDiagnosisCount>& diagnoses) {
    std::vector<TParetoBar> bars;
    for (const TDiagnosisCount& d : diagnoses)
        bars.push_back({RecordDiagnosisText(d.Diagnosis), d.Channels});
    return ParetoChart(QStringLiteral("Diagnostics"), QStringLiteral("Voies en défaut"), bars);
}
