#include "net/web_pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/markup.h"
#include "app/remote_view.h"
#include "app/run_view.h"
#include "app/shell.h"
#include "app/snapshot.h"
#include "app/status_line.h"
#include "app/temp_history.h"
#include "control/calibration.h"
#include "control/data_rate.h"
#include "control/frequency.h"
#include "control/jitter.h"
#include "net/refusals.h"
#include "remote/instrument.h"
#include "remote/remote.h"
#include "remote/status.h"

using nlohmann::json;

namespace net {
namespace {

// The snapshot, read once per answer so that every value of one page or
// scrape is of the same moment.
json snapshot() { return json::parse(snapshotJson(true), nullptr, false); }

std::optional<double> numberAt(const json& j, const json::json_pointer& at) {
  if (!j.contains(at) || !j[at].is_number()) return std::nullopt;
  return j[at].get<double>();
}

std::optional<bool> flagAt(const json& j, const json::json_pointer& at) {
  if (!j.contains(at) || !j[at].is_boolean()) return std::nullopt;
  return j[at].get<bool>();
}

std::string textAt(const json& j, const json::json_pointer& at) {
  return j.contains(at) && j[at].is_string() ? j[at].get<std::string>() : std::string();
}

// The frequency FREQuency? answers, to the 1 Hz a command can set.
double frequencyHz() { return std::round(outputFrequencyGhz() * 1e9); }

// The shortest text that reads back as the same double.
std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string labelValue(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out += '\\';
    if (ch == '\n')
      out += "\\n";
    else
      out += ch;
  }
  return out;
}

void metric(std::string* out, const char* name, const char* type, const char* help,
            const std::string& sample) {
  *out += std::string("# HELP ") + name + " " + help + "\n";
  *out += std::string("# TYPE ") + name + " " + type + "\n";
  if (!sample.empty()) *out += sample + "\n";
}

std::string sample(const char* name, double v) { return std::string(name) + " " + number(v); }

std::string cell(const std::string& name, const std::string& value, const char* id) {
  return std::string("<tr><th>") + name + "</th><td id=\"" + id + "\">" + value + "</td></tr>\n";
}

}  // namespace

std::string hislipAddress(const Reach& reach) {
  // (appended, not "," + std::to_string: GCC 12 at -O3 warns falsely on that)
  std::string address = "TCPIP::" + reach.host + "::hislip0";
  if (reach.hislipPort != 4880) address.append(",").append(std::to_string(reach.hislipPort));
  return address + "::INSTR";
}

std::string temperatureSvg() {
  constexpr double kW = 600, kH = 220, kLeft = 44, kRight = 12, kTop = 24, kBottom = 30;
  const int n = tempHistorySize();
  TempPoint latest{};
  const bool any = tempHistoryLatest(&latest);
  std::string svg =
      "<svg id=\"history\" xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" "
      "height=\"220\" viewBox=\"0 0 600 220\" role=\"img\" "
      "aria-label=\"Board temperature since start\">\n";
  float lo = 0, hi = 0;
  tempHistoryAxis(&lo, &hi);
  const double start = n ? tempHistoryAt(0).seconds : 0;
  const double end = any ? latest.seconds : start;
  const double span = std::max(end - start, 1.0);
  const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
  auto x = [&](double s) { return kLeft + (s - start) / span * plotW; };
  auto y = [&](double c) { return kTop + (hi - c) / (hi - lo) * plotH; };
  auto band = [&](double from, double to, const char* colour) {
    svg += "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(y(to), 1) + "\" width=\"" +
           fixed(plotW, 1) + "\" height=\"" + fixed(y(from) - y(to), 1) + "\" fill=\"" + colour +
           "\"/>\n";
  };
  // Where the main panel's caption and the status line change colour.
  band(kWarmCelsius, kHotCelsius, "#fff6c8");
  band(kHotCelsius, hi, "#ffd6d6");
  svg += "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(kTop, 1) + "\" width=\"" +
         fixed(plotW, 1) + "\" height=\"" + fixed(plotH, 1) +
         "\" fill=\"none\" stroke=\"#808080\"/>\n";
  for (double c = lo; c <= hi; c += 10)
    svg += "<text x=\"" + fixed(kLeft - 4, 1) + "\" y=\"" + fixed(y(c) + 4, 1) +
           "\" font-size=\"11\" text-anchor=\"end\">" + fixed(c, 0) + "</text>\n";
  svg += "<text x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(kH - 10, 1) +
         "\" font-size=\"11\">0 s</text>\n";
  svg += "<text x=\"" + fixed(kW - kRight, 1) + "\" y=\"" + fixed(kH - 10, 1) +
         "\" font-size=\"11\" text-anchor=\"end\">" + fixed(end - start, 0) + " s</text>\n";
  svg += "<text x=\"" + fixed(kLeft + plotW / 2, 1) + "\" y=\"" + fixed(kH - 10, 1) +
         "\" font-size=\"11\" text-anchor=\"middle\">time since the first reading</text>\n";
  svg += "<text x=\"" + fixed(kLeft - 4, 1) + "\" y=\"" + fixed(kTop - 10, 1) +
         "\" font-size=\"11\" text-anchor=\"end\">\u00B0C</text>\n";
  if (!any) {
    svg += "<text x=\"" + fixed(kLeft + plotW / 2, 1) + "\" y=\"" + fixed(kTop + plotH / 2, 1) +
           "\" font-size=\"13\" text-anchor=\"middle\">No reading yet</text>\n";
  } else {
    svg += "<polyline fill=\"none\" stroke=\"#004080\" stroke-width=\"1.5\" points=\"";
    for (int i = 0; i < n; ++i) {
      const TempPoint p = tempHistoryAt(i);
      svg += fixed(x(p.seconds), 1) + "," + fixed(y(p.celsius), 1) + " ";
    }
    svg += fixed(x(latest.seconds), 1) + "," + fixed(y(latest.celsius), 1) + "\"/>\n";
    svg += "<circle cx=\"" + fixed(x(latest.seconds), 1) + "\" cy=\"" +
           fixed(y(latest.celsius), 1) + "\" r=\"3\" fill=\"#004080\"/>\n";
  }
  return svg + "</svg>\n";
}

std::string welcomePage(const Reach& reach) {
  const json snap = snapshot();
  const remote::Identity id = remote::identity();
  const bool connected = flagAt(snap, "/unit/connected"_json_pointer).value_or(false);

  std::string rows;
  rows += cell("Manufacturer", escapeMarkup(id.manufacturer), "manufacturer");
  rows += cell("Model", escapeMarkup(id.model), "model");
  rows += cell("Serial number", escapeMarkup(id.serial), "serial");
  rows += cell("Firmware revision", escapeMarkup(id.firmware), "firmware");
  rows += cell("Instrument", connected ? "Connected" : "Not connected", "connection");
  rows += cell("Frequency", fixed(frequencyHz() / 1e9, 9) + " GHz", "frequency");
  const std::string source = textAt(snap, "/settings/jitter_source/text"_json_pointer);
  rows += cell("Jitter source", source.empty() ? "unknown" : escapeMarkup(source), "source");
  // The snapshot's figures: what the instrument holds, as JITT:AMPL? says.
  const std::optional<double> ps = numberAt(snap, "/jitter/inserted_ps"_json_pointer);
  const std::optional<double> ui = numberAt(snap, "/jitter/inserted_ui"_json_pointer);
  rows += cell("Inserted jitter pk-pk",
               ps && ui ? number(*ps) + " ps = " + number(*ui) + " UI" : "unknown", "jitter");
  rows += cell(
      "Jitter figure",
      jitterCalibrated() ? "calibrated: the unit's own table" : escapeMarkup(jitterNominalNote()),
      "jitter_figure");
  const std::optional<bool> locked = flagAt(snap, "/pll/locked"_json_pointer);
  rows += cell("PLL", locked ? (*locked ? "Locked" : "Unlocked") : "unknown", "lock");
  const std::optional<double> celsius = numberAt(snap, "/temperature/value"_json_pointer);
  const bool stale = flagAt(snap, "/temperature/stale"_json_pointer).value_or(true);
  std::string temp = "no reading";
  if (celsius)
    temp = number(*celsius) + " \u00B0C" + (stale ? " (not current: the last good reading)" : "");
  rows += cell("Board temperature", temp, "temperature");
  const std::string run = runText(runView());
  rows += cell("Run", run.empty() ? "none" : escapeMarkup(run), "run");
  rows += cell("Remote clients", std::to_string(remote::sessionCount()), "clients");
  rows += cell("Snapshot time", escapeMarkup(textAt(snap, "/time"_json_pointer)), "time");
  // The meaning with a capital, as a sentence.
  std::string unsecure = kUnsecureMeaning;
  unsecure[0] = 'U';
  const std::string warning = unsecureMode()
                                  ? "<p id=\"unsecure\" style=\"color:#A03020;font-weight:bold\">" +
                                        escapeMarkup(unsecure) + ".</p>\n"
                                  : "";

  std::string reach_;
  const std::string host = escapeMarkup(reach.host);
  if (reach.scpiPort)
    reach_ += "<li>SCPI over a raw socket: <code>TCPIP::" + host +
              "::" + std::to_string(reach.scpiPort) + "::SOCKET</code></li>\n";
  if (reach.vxi11) reach_ += "<li>VXI-11: <code>TCPIP::" + host + "::inst0::INSTR</code></li>\n";
  if (reach.hislipPort)
    reach_ += "<li>HiSLIP: <code>" + escapeMarkup(hislipAddress(reach)) + "</code></li>\n";

  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"" +
         std::to_string(kRefreshSeconds) + "\">\n<title>" + escapeMarkup(id.model) + " " +
         escapeMarkup(id.serial) +
         " \u2014 Jitter Insertion Unit</title>\n"
         "<style>body{font-family:sans-serif;margin:1.5em;color:#202020}"
         "table{border-collapse:collapse}th,td{text-align:left;padding:3px 12px;"
         "border-bottom:1px solid #ddd}th{font-weight:normal;color:#505050}"
         "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.2em}</style>\n"
         "</head>\n<body>\n<h1>" +
         escapeMarkup(id.manufacturer) + " " + escapeMarkup(id.model) +
         " Jitter Insertion Unit</h1>\n" + warning + "<table>\n" + rows +
         "</table>\n<h2>Board temperature since start</h2>\n" + temperatureSvg() +
         "<h2>Reaching the program</h2>\n<ul>\n" + reach_ +
         "<li><a href=\"/lxi/identification\">Identification (XML)</a></li>\n"
         "<li><a href=\"/snapshot.json\">Snapshot (JSON)</a></li>\n"
         "<li><a href=\"/metrics\">Metrics (Prometheus)</a></li>\n</ul>\n"
         "<p>This page shows the program's state and changes nothing. It reloads every " +
         std::to_string(kRefreshSeconds) + " s.</p>\n</body>\n</html>\n";
}

std::string identificationXml(const Reach& reach) {
  const remote::Identity id = remote::identity();
  auto element = [](const char* name, const std::string& value) {
    return std::string("  <") + name + ">" + escapeMarkup(value) + "</" + name + ">\n";
  };
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\">\n";
  xml += element("Manufacturer", id.manufacturer);
  xml += element("Model", id.model);
  xml += element("SerialNumber", id.serial);
  xml += element("FirmwareRevision", id.firmware);
  // The schema has no element of its own for it: the description says it.
  xml += element("ManufacturerDescription",
                 id.manufacturer + " " + id.model + " Jitter Insertion Unit (control program)" +
                     (unsecureMode() ? std::string("; ") + kUnsecureMeaning : std::string()));
  xml += element("IdentificationURL", "/lxi/identification");
  // The network settings belong to the PC the program runs on: the
  // document names only the addresses it serves.
  xml += "  <Interface InterfaceType=\"LXI\">\n";
  const std::string host = reach.host;
  if (reach.vxi11)
    xml += "  " + element("InstrumentAddressString", "TCPIP::" + host + "::inst0::INSTR");
  if (reach.hislipPort) xml += "  " + element("InstrumentAddressString", hislipAddress(reach));
  if (reach.scpiPort)
    xml += "  " + element("InstrumentAddressString",
                          "TCPIP::" + host + "::" + std::to_string(reach.scpiPort) + "::SOCKET");
  xml += "  </Interface>\n";
  xml += element("LXIVersion", "1.4");
  return xml + "</LXIDevice>\n";
}

std::string metricsText() {
  const json snap = snapshot();
  const remote::Identity id = remote::identity();
  std::string out;
  metric(&out, "qt4410_info", "gauge", "The unit's identity, as *IDN? answers it.",
         "qt4410_info{manufacturer=\"" + labelValue(id.manufacturer) + "\",model=\"" +
             labelValue(id.model) + "\",serial=\"" + labelValue(id.serial) + "\",firmware=\"" +
             labelValue(id.firmware) + "\"} 1");
  const bool connected = flagAt(snap, "/unit/connected"_json_pointer).value_or(false);
  metric(&out, "qt4410_connected", "gauge", "1 while the instrument is connected.",
         sample("qt4410_connected", connected));
  const std::optional<bool> locked = flagAt(snap, "/pll/locked"_json_pointer);
  metric(&out, "qt4410_pll_locked", "gauge",
         "1 when the PLL was found locked, 0 unlocked; absent while unknown (disconnected).",
         locked ? sample("qt4410_pll_locked", *locked) : "");
  const std::optional<double> celsius = numberAt(snap, "/temperature/value"_json_pointer);
  const bool stale = flagAt(snap, "/temperature/stale"_json_pointer).value_or(true);
  metric(&out, "qt4410_board_temperature_celsius", "gauge",
         "The board temperature of this tick's reading; absent while it is not current.",
         celsius && !stale ? sample("qt4410_board_temperature_celsius", *celsius) : "");
  metric(&out, "qt4410_board_temperature_stale", "gauge",
         "1 while the board temperature is not a current reading.",
         sample("qt4410_board_temperature_stale", stale));
  metric(&out, "qt4410_frequency_hertz", "gauge", "The output clock frequency set.",
         sample("qt4410_frequency_hertz", frequencyHz()));
  // The figures JITT:AMPL? answers, not the read-outs' rounding of them.
  metric(&out, "qt4410_jitter_seconds", "gauge", "The inserted jitter set, peak to peak.",
         sample("qt4410_jitter_seconds", insertedJitter() / 1e12));
  metric(&out, "qt4410_jitter_ui", "gauge",
         "The inserted jitter set, peak to peak, in unit intervals of the data rate "
         "(qt4410_data_rate_bps: the clock's unless the user chose another).",
         sample("qt4410_jitter_ui", insertedJitterUi()));
  metric(&out, "qt4410_data_rate_bps", "gauge", "The data rate a unit interval refers to, bit/s.",
         sample("qt4410_data_rate_bps", dataRate()));
  metric(&out, "qt4410_jitter_calibrated", "gauge",
         "1 when the unit's calibration table gives the jitter figures, 0 when they are nominal.",
         sample("qt4410_jitter_calibrated", jitterCalibrated()));
  const CalTable* cal = calTable();
  metric(&out, "qt4410_calibration_due_timestamp_seconds", "gauge",
         "The calibration table's due date (midnight UTC); absent without a table.",
         cal ? sample("qt4410_calibration_due_timestamp_seconds",
                      static_cast<double>(calDateSeconds(cal->due)))
             : "");
  metric(&out, "qt4410_calibration_expired", "gauge",
         "1 when the unit's calibration table is past its due date.",
         sample("qt4410_calibration_expired", calPastDue()));
  const std::string source = textAt(snap, "/settings/jitter_source/text"_json_pointer);
  metric(&out, "qt4410_jitter_source", "gauge", "The jitter source set, as its label.",
         source.empty() ? "" : "qt4410_jitter_source{source=\"" + labelValue(source) + "\"} 1");
  const RunView run = runView();
  metric(&out, "qt4410_sequence_running", "gauge",
         "1 while a step list or a jitter-tolerance test runs (not paused); its controls then "
         "refuse changes.",
         sample("qt4410_sequence_running", run.kind != RunKind::None && !run.paused));
  metric(&out, "qt4410_sequence_paused", "gauge",
         "1 while a step list or a jitter-tolerance test waits paused (an unplug, a peer that did "
         "not answer, or the user).",
         sample("qt4410_sequence_paused", run.kind != RunKind::None && run.paused));
  metric(&out, "qt4410_sequence_point", "gauge",
         "Where the run is: the step list's point applied last, or the tolerance test's jitter "
         "frequency under test, from 1; 0 when nothing runs.",
         sample("qt4410_sequence_point", run.point));
  metric(&out, "qt4410_sequence_points", "gauge",
         "The step list's points, or the tolerance test's jitter frequencies; 0 when nothing runs.",
         sample("qt4410_sequence_points", run.points));
  metric(&out, "qt4410_remote_clients", "gauge", "Remote-control clients connected now.",
         sample("qt4410_remote_clients", remote::sessionCount()));
  metric(&out, "qt4410_scpi_commands_total", "counter",
         "SCPI commands and queries run, from every client.",
         sample("qt4410_scpi_commands_total", static_cast<double>(remote::commandsServed())));
  metric(&out, "qt4410_scpi_errors_total", "counter", "Errors queued for remote-control clients.",
         sample("qt4410_scpi_errors_total", static_cast<double>(remote::errorsQueued())));
  metric(&out, "qt4410_unsecure_mode", "gauge",
         "1 while raw SCPI or VXI-11 listens beyond loopback, taking commands without "
         "authentication.",
         sample("qt4410_unsecure_mode", unsecureMode()));
  std::string refused;
  for (const auto& [transport, count] : refusalCounts())
    refused += (refused.empty() ? "" : "\n") + std::string("qt4410_connections_refused_total{") +
               "transport=\"" + labelValue(transport) + "\"} " + number(static_cast<double>(count));
  metric(&out, "qt4410_connections_refused_total", "counter",
         "Connections refused at accept because the peer is not in --allow, per transport.",
         refused);
  metric(&out, "qt4410_uptime_seconds", "gauge",
         "Seconds since the program started, as the service panel counts them.",
         sample("qt4410_uptime_seconds", uptimeSeconds()));
  return out;
}

}  // namespace net
