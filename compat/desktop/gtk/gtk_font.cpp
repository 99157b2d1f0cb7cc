#include "compat/gtk/gtk_font.h"

#include "compat/text.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace compat::gtk {
namespace {

bool FamilyInstalled(PangoFontMap* map, const std::string& family) {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), family.c_str()) == 0;
    g_free(families);
    return found;
}

// Cell height (ascent + descent) per pixel of em size for the font that
// fontconfig resolves the family to.
double CellPerEm(PangoFontMap* map, const std::string& family, int weight, bool italic) {
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family.c_str());
    pango_font_description_set_weight(description, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(description, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    const int em = 100;
    pango_font_description_set_absolute_size(description, em * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, pango_language_from_string("en"));
    double cell =
        static_cast<double>(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
        PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    g_object_unref(context);
    return cell > 0 ? cell / em : 1.0;
}

}  // namespace

std::string FontCss(const LOGFONTW& font) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    wchar_t face[LF_FACESIZE + 1] = {};
    for (int i = 0; i < LF_FACESIZE && font.lfFaceName[i]; ++i) face[i] = font.lfFaceName[i];
    std::string family = compat::ToUtf8(face);
    // Quotes and backslashes cannot come from a real face name; dropping them
    // keeps the CSS well-formed whatever the text holds.
    std::string safe;
    for (char c : family)
        if (c != '"' && c != '\\' && c != ';' && c != '}' && c != '{') safe.push_back(c);
    std::string resolved = (!safe.empty() && FamilyInstalled(map, safe)) ? safe : "sans-serif";

    int weight = font.lfWeight > 0 ? std::min<int>(std::max<int>(font.lfWeight, 100), 1000) : 400;
    bool italic = font.lfItalic != 0;
    double pixels = 0;
    if (font.lfHeight > 0)
        // The asked face's own cell when it is installed. A substitute is
        // sized as the Windows UI faces are (their em is about three quarters
        // of the cell: 18 pixels give the 13.5-pixel text of 10 points), so
        // that a wider substitute still fits the controls laid out for them.
        pixels = resolved == safe ? font.lfHeight / CellPerEm(map, resolved, weight, italic) : font.lfHeight * 0.75;
    else if (font.lfHeight < 0)
        pixels = -static_cast<double>(font.lfHeight);

    std::string css = "font-family: \"" + resolved + "\"";
    if (resolved != "sans-serif") css += ", sans-serif";
    css += "; font-weight: " + std::to_string(weight) + ";";
    css += italic ? " font-style: italic;" : " font-style: normal;";
    if (pixels > 0) {
        // g_ascii_formatd: a decimal point whatever the locale says.
        char size[G_ASCII_DTOSTR_BUF_SIZE];
        css += std::string(" font-size: ") + g_ascii_formatd(size, sizeof size, "%.2f", pixels) + "px;";
    }
    return css;
}

}  // namespace compat::gtk
