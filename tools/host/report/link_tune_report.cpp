#include "tools/host/report/link_tune_report.h"

#include <nlohmann/json.hpp>

#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using json = nlohmann::ordered_json;

std::string setting_text(const link_setting& setting) {
  std::string text;
  if (!setting.tx.empty()) {
    text = "Tx c(-3..1) =";
    for (double tap : setting.tx) text += " " + printed("%.2f", tap);
  }
  if (setting.gdc_db)
    text += std::string(text.empty() ? "" : ", ") + "CTLE gdc " + printed("%g dB", *setting.gdc_db) +
            ", gdc2 " + printed("%g dB", *setting.gdc2_db);
  return text;
}

json setting_json(const link_setting& setting) {
  return {{"tx_ffe", setting.tx.empty() ? json(nullptr) : json(setting.tx)},
          {"gdc_db", setting.gdc_db ? json(*setting.gdc_db) : json(nullptr)},
          {"gdc2_db", setting.gdc2_db ? json(*setting.gdc2_db) : json(nullptr)},
          {"merit_db", setting.merit_db}};
}

}  // namespace

std::string link_tune_table(const link_tune_report& report) {
  std::string table = tune_table(report.tuned);
  table += "Whole link: " + std::to_string(report.ranked) + " Tx FFE and CTLE settings ranked in " +
           printed("%.2f s", report.ranking_seconds) + "; the best " +
           std::to_string(report.finalists.size()) + " tuned in full:\n";
  for (std::size_t i = 0; i < report.finalists.size(); ++i)
    table += "  " + setting_text(report.finalists[i]) + ": figure of merit " +
             printed("%.2f dB", report.finalists[i].merit_db) + ", tuned eye " +
             printed("%.4f V", report.finalist_heights[i]) + ", opening ratio " +
             printed("%.4f", report.finalist_ratios[i]) + "\n";
  table += "Chosen (the highest tuned eye): " + setting_text(report.chosen) + "\n";
  std::string options;
  for (const std::string& option : report.link_options) options += " " + option;
  table += "The link with:" + options + "\n";
  table += "Whole-link tune in " + printed("%.2f s", report.seconds) + "\n";
  return table;
}

std::string link_tune_json(const link_tune_report& report) {
  json out = json::parse(tune_json(report.tuned));
  json finalists = json::array();
  for (std::size_t i = 0; i < report.finalists.size(); ++i) {
    json finalist = setting_json(report.finalists[i]);
    finalist["tuned_eye_height"] = report.finalist_heights[i];
    finalist["tuned_opening_ratio"] = report.finalist_ratios[i];
    finalists.push_back(finalist);
  }
  out["link"] = {{"chosen", setting_json(report.chosen)},
                 {"finalists", finalists},
                 {"ranked", report.ranked},
                 {"ranking_seconds", report.ranking_seconds},
                 {"seconds", report.seconds},
                 {"link_options", report.link_options}};
  return out.dump(2) + "\n";
}

}  // namespace tapline::host
