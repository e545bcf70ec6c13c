// The interface under hostile strings (manufacturer, product and serial
// number alike) in every output of kestrine256-cli: list, info and qualify
// print them on one line with nothing that acts on the terminal, and
// list --json and info --json keep them as read.
#include "tests/cli/cli_fixture.h"
#include "tests/inspect/hostile_texts.h"

#include "inspect/DeviceInspection.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrine::test {
using namespace kcli;

namespace {

// Wraps the WideString's characters and length in a QStringView and copies them into a QString, so
// the JSON strings can be compared with the machine form of a hostile text.
QString Qt16(const WideString& text) {
    return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString();
}

// Counts every match, overlapping ones included, because each search resumes one character past
// the previous match's start. For example, "aaa" holds "aa" twice.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Lines that open a list entry: "[N] ".
std::size_t Entries(const std::string& list) {
    // Counts 1 when the output itself opens with '[' (rfind from position 0 only looks at the
    // start), then adds each '[' that opens a later line. For example, "[0] a\n[1] b\n" gives 1 +
    // 1 = 2.
    std::size_t n = list.rfind('[', 0) == 0 ? 1 : 0;
    return n + Count(list, "\n[");
}

// Each row of HostileTexts() runs the whole test once, named after Identifier of the row's name.
class CliDeviceText : public CliTest, public ::testing::WithParamInterface<HostileText> {};

TEST_P(CliDeviceText, TerminalOutputsShowItOnOneLineAndJsonKeepsIt) {
    const HostileText& t = GetParam();
    kplat::sim::SimDeviceModel model = kplat::sim::Kestrine256Interface();
    // The same raw text goes into all three strings, so each field of every output is checked
    // against the same expected form.
    model.Manufacturer = t.raw;
    model.Product = t.raw;
    model.SerialNumber = t.raw;
    bus->Plug(model); // index 0; --simulate adds the plain interface after it
    // The UTF-8 of the text as the terminal outputs must show it, on one line and with nothing
    // that acts on the terminal.
    const std::string shown = kinspect::Utf8(t.shown);

    const CliResult list = Run({"list", "--simulate"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(TerminalSafe(list.out)) << list.out;
    // The three fields must share one indented line that ends in a newline, so a line break in the
    // raw text must not reach the list unescaped.
    EXPECT_NE(list.out.find("\n    fabricant : " + shown + " | produit : " + shown +
                            " | série : " + shown + "\n"),
              std::string::npos)
        << list.out;
    // Exactly two entries, the hostile device and the simulated interface; a text that forged a
    // "[N] " at a line start would raise the count.
    EXPECT_EQ(Entries(list.out), 2u) << list.out;
    const std::string summary = "\n2 périphériques HID\n";
    // The size test comes first so compare is never asked for a position past the end of a shorter
    // output.
    EXPECT_TRUE(list.out.size() > summary.size() &&
                list.out.compare(list.out.size() - summary.size(), summary.size(), summary) == 0)
        << list.out;

    const CliResult info = Run({"info", "0", "--simulate"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(TerminalSafe(info.out)) << info.out;
    for (const char* name : {"  Fabricant : ", "  Produit : ", "  Numéro de série : "})
        EXPECT_NE(info.out.find("\n" + (name + shown) + "\n"), std::string::npos) << info.out;
    // Each label appears once, so the hostile text has not forged a second serial line or a second
    // claim about the interface.
    EXPECT_EQ(Count(info.out, "\n  Numéro de série :"), 1u) << info.out;
    EXPECT_EQ(Count(info.out, "\n  Interface 256 voies :"), 1u) << info.out;
    EXPECT_NE(info.out.find("\n  Interface 256 voies : oui\n"), std::string::npos);

    const QString machine = Qt16(t.Machine());
    // The first element of "devices" is index 0, the hostile device plugged above.
    const QJsonObject listed =
        Json(Run({"list", "--simulate", "--json"}).out)["devices"].toArray().first().toObject();
    const QJsonObject inspected = Json(Run({"info", "0", "--simulate", "--json"}).out);
    for (const QJsonObject& object : {listed, inspected}) {
        EXPECT_EQ(object["manufacturer"].toString(), machine);
        EXPECT_EQ(object["product"].toString(), machine);
        EXPECT_EQ(object["serial"].toString(), machine);
    }

    const CliResult qualify =
        Run({"qualify", "0", "--simulate", "--sequence", "fast-screen", "--timeout", "10000"});
    EXPECT_EQ(qualify.status, 0) << qualify.err << qualify.out;
    EXPECT_TRUE(TerminalSafe(qualify.out)) << qualify.out;
    // rfind from position 0 only matches at the start: the interface line must be the very first
    // line qualify prints.
    EXPECT_EQ(qualify.out.rfind("Interface : " + shown +
                                    " (1234:0001, version 0100), numéro de série " + shown + "\n",
                                0),
              0u)
        << qualify.out;
}

INSTANTIATE_TEST_SUITE_P(Table, CliDeviceText, ::testing::ValuesIn(HostileTexts()),
                         [](const auto& row) { return Identifier(row.param.name); });

} // namespace

} // namespace kestrine::test
