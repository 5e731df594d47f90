#include "core/run/uConvertPlan.h"

#include <algorithm>
#include <unordered_set>

std::vector<std::size_t> ChooseTopUp(const TTopUpInput& input, std::mt19937& rng) {
    if (!input.TopUp) return {};
    // One candidate per file: a second row of a file the plan (or another
    // candidate) takes would only be converted to be left out.
    std::unordered_set<std::string> taken;
    std::int64_t checked = 0;
    for (const TConvertRow& row : input.Rows)
        if (row.Checked) {
            taken.insert(row.Key);
            ++checked;
        }
    std::vector<std::size_t> fresh;
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < input.Rows.size(); ++i) {
        const TConvertRow& row = input.Rows[i];
        if (row.Checked || !row.Candidate || !taken.insert(row.Key).second) continue;
        (row.WasThere ? again : fresh).push_back(i);
    }
    std::shuffle(fresh.begin(), fresh.end(), rng);
    std::shuffle(again.begin(), again.end(), rng);
    fresh.insert(fresh.end(), again.begin(), again.end());
    if (input.MaxFiles >= 0) {
        const auto most = static_cast<std::size_t>(std::max<std::int64_t>(0, input.MaxFiles - checked));
        if (fresh.size() > most) fresh.resize(most);
    }
    return fresh;
}
