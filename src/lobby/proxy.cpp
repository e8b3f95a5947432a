#include "lobby/proxy.hpp"

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "lobby/answers.hpp"

namespace sc2v {

namespace {

std::string lower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

// The first of `names` that the environment sets to a text that is not empty: its name and value.
std::optional<std::pair<std::string_view, std::string_view>> first_set(
    std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        if (const char* value = std::getenv(std::string(name).c_str()); value != nullptr && *value != '\0')
            return std::pair{name, std::string_view(value)};
    return std::nullopt;
}

// True when the no_proxy list `list` names `host`: "*", the host itself, or a domain it is in
// (with or without its leading dot).
bool exempt(std::string_view list, std::string_view host)
{
    auto name = lower(host);
    while (!list.empty()) {
        auto comma = list.find(',');
        auto entry = lower(answers::trim_white_space(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*")
            return true;
        if (entry.starts_with('.'))
            entry.erase(0, 1);
        if (!entry.empty() && (name == entry || name.ends_with("." + entry)))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> proxy_address(std::string_view value)
{
    auto rest = answers::trim_white_space(value);
    std::string scheme = "http";
    if (auto end = rest.find("://"); end != std::string_view::npos) {
        scheme = lower(rest.substr(0, end));
        rest.remove_prefix(end + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, close + 1);
        if (rest.substr(close + 1).starts_with(':'))
            port = rest.substr(close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    return std::string(host) + ":" +
           (port.empty() ? std::string(scheme == "https" ? "443" : "1080") : std::string(port));
}

std::optional<std::string> environment_proxy(std::string_view host)
{
    auto proxy = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (!proxy)
        return std::nullopt;
    if (auto no_proxy = first_set({"no_proxy", "NO_PROXY"}); no_proxy && exempt(no_proxy->second, host))
        return std::nullopt;
    auto address = proxy_address(proxy->second);
    if (!address)
        return std::nullopt;
    return *address + " (from " + std::string(proxy->first) + ")";
}

}  // namespace sc2v
