// Colour transforms made ahead (while an automatic run's photos load): the
// first photo filed takes them only when its profile, the display profile and
// the settings are those they were made from; otherwise, or when nothing was
// made, it makes its own. Either way the transforms convert exactly as those
// made on the spot.

#include "project/processingProject.h"

#include "app/programOptionsSettings.h"
#include "widgets/styledMessageBox.h"

#include "testSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <vector>

namespace {

class transformsAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        options->colorManagement.enabled = true;
        options->colorManagement.inputProfile = 0; // the photo's own
        options->colorManagement.outputProfile = 1;
        options->colorManagement.intent = INTENT_PERCEPTUAL;
        optionsInstance = options.get();
        styledMessageBox::setMessageHook([](int, const QString &, const QString &, int) {
            return int(styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        styledMessageBox::setMessageHook(styledMessageBox::messageHook_t());
        optionsInstance = nullptr;
    }

    // A photo of the project whose own profile file is a copy of a stock one.
    static photoInfo_t photoWithProfile(processingProject &project, int id, const char *stock)
    {
        photoInfo_t p;
        p.id = id;
        p.profilePath = project.sessionDirPath() + QStringLiteral("~profile%1.icc").arg(id);
        QFile::copy(processingProject::stockProfilePath(stock), p.profilePath);
        return p;
    }

    // What every transform of the project makes of a ramp of colours.
    static std::vector<uint8_t> converted(const processingProject &project)
    {
        std::vector<uint8_t> rgb8(3 * 216), rgb16(2 * 3 * 216), out;
        for (int i = 0; i < 216; ++i) {
            const int c[3] = {i % 6 * 51, i / 6 % 6 * 51, i / 36 * 51};
            for (int k = 0; k < 3; ++k) {
                rgb8[size_t(i) * 3 + size_t(k)] = uint8_t(c[k]);
                reinterpret_cast<uint16_t *>(rgb16.data())[size_t(i) * 3 + size_t(k)] = uint16_t(c[k] * 257);
            }
        }
        for (auto which : {processingProject::TRANSFORM_TO_MONITOR_8, processingProject::TRANSFORM_FROM_MONITOR_8,
                           processingProject::TRANSFORM_TO_SRGB_8, processingProject::TRANSFORM_TO_SRGB_16}) {
            const bool wide = which == processingProject::TRANSFORM_TO_SRGB_16;
            std::vector<uint8_t> o(wide ? rgb16.size() : rgb8.size());
            if (!project.doTransform(which, wide ? rgb16.data() : rgb8.data(), o.data(), 216))
                return {};
            out.insert(out.end(), o.begin(), o.end());
        }
        return out;
    }

    std::unique_ptr<programOptionsSettings> options;
};

} // namespace

TEST_F(transformsAheadTest, theFirstPhotoTakesThemOnlyWhenNothingChanged)
{
    // What the photo's profile, made on the spot, converts to (per stock
    // profile and display profile setting).
    auto reference = [&](const char *stock, int display) {
        options->colorManagement.outputProfile = display;
        processingProject project(nullptr);
        EXPECT_TRUE(project.setMonitorProfile(photoWithProfile(project, 1, stock)));
        return converted(project);
    };
    const std::vector<uint8_t> adobe = reference("AdobeRGB1998.icc", 1);
    const std::vector<uint8_t> adobeOnAppleDisplay = reference("AdobeRGB1998.icc", 3);
    const std::vector<uint8_t> wide = reference("WideGamutRGB.icc", 1);
    ASSERT_FALSE(adobe.empty());
    ASSERT_NE(adobe, adobeOnAppleDisplay);
    ASSERT_NE(adobe, wide);

    const struct {
        const char *what;
        const char *photoProfile;           // of the photo filed first
        int displayAtFiling;                // the display profile setting by then
        bool aheadOfAnother;                // made ahead from a photo with another file of the same profile
        const std::vector<uint8_t> *expected;
    } rows[] = {
        {"same profile, another file", "AdobeRGB1998.icc", 1, true, &adobe},
        {"same file", "AdobeRGB1998.icc", 1, false, &adobe},
        {"the display profile changed meanwhile", "AdobeRGB1998.icc", 3, true, &adobeOnAppleDisplay},
        {"another profile", "WideGamutRGB.icc", 1, true, &wide},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        options->colorManagement.outputProfile = 1;
        processingProject project(nullptr);
        const photoInfo_t first = photoWithProfile(project, 1, "AdobeRGB1998.icc");
        project.prepareTransformsAhead(first.profilePath);
        options->colorManagement.outputProfile = row.displayAtFiling;
        const photoInfo_t filed =
            row.aheadOfAnother ? photoWithProfile(project, 2, row.photoProfile) : first;
        ASSERT_TRUE(project.setMonitorProfile(filed));
        EXPECT_TRUE(project.transformsAreValid());
        EXPECT_EQ(converted(project), *row.expected);
    }
}

TEST_F(transformsAheadTest, transformsNeverTakenGoWithTheProject)
{
    // Made ahead, then the project is dropped (or its transforms deleted)
    // before any photo was filed: the thread is waited for, nothing leaks,
    // and a later photo still gets transforms.
    {
        processingProject project(nullptr);
        project.prepareTransformsAhead(photoWithProfile(project, 1, "sRGB.icm").profilePath);
    }
    processingProject project(nullptr);
    const photoInfo_t photo = photoWithProfile(project, 1, "sRGB.icm");
    project.prepareTransformsAhead(photo.profilePath);
    project.deleteProfileTransform();
    EXPECT_FALSE(project.transformsAreValid());
    ASSERT_TRUE(project.setMonitorProfile(photo));
    EXPECT_FALSE(converted(project).empty());
}
