#include <gtest/gtest.h>

#include <cstring>

#include "compat/gtk/gtk_font.h"

namespace {

LOGFONTW Font(LONG height, const wchar_t* face, LONG weight = FW_NORMAL) {
    LOGFONTW font = {};
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    font.lfPitchAndFamily = FF_SWISS | DEFAULT_PITCH;
    for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = face[i];
    return font;
}

TEST(ControlFont, MissingFaceIsTheSystemSansAtTheUiFacesEmForTheCellHeight) {
    std::string css = compat::gtk::FontCss(Font(18, L"Segoe UI"));
    EXPECT_NE(css.find("font-family: \"sans-serif\";"), std::string::npos) << css;
    EXPECT_NE(css.find("font-size: 13.50px;"), std::string::npos) << css;
    EXPECT_NE(css.find("font-weight: 400;"), std::string::npos) << css;
}

TEST(ControlFont, InstalledFaceIsSizedByItsOwnCellHeight) {
    std::string css = compat::gtk::FontCss(Font(18, L"DejaVu Sans"));
    EXPECT_NE(css.find("font-family: \"DejaVu Sans\", sans-serif;"), std::string::npos) << css;
    // DejaVu Sans has a cell of about 1.16 em: 18 pixels of cell, 15.5 of em.
    auto at = css.find("font-size: ");
    ASSERT_NE(at, std::string::npos);
    double size = std::stod(css.substr(at + 11));
    EXPECT_NEAR(size, 15.5, 0.3) << css;
}

TEST(ControlFont, NegativeHeightIsTheCharacterHeightAndWeightCarriesOver) {
    std::string css = compat::gtk::FontCss(Font(-20, L"Segoe UI", FW_BOLD));
    EXPECT_NE(css.find("font-size: 20.00px;"), std::string::npos) << css;
    EXPECT_NE(css.find("font-weight: 700;"), std::string::npos) << css;
}

TEST(ControlFont, FaceTextCannotBreakOutOfTheRule) {
    std::string css = compat::gtk::FontCss(Font(18, L"x\"; } * { color: red"));
    EXPECT_EQ(css.find('}'), std::string::npos) << css;
    EXPECT_EQ(css.find("color"), std::string::npos) << css;
}

}  // namespace
