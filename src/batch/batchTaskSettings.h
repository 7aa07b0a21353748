#ifndef BATCHTASKSETTINGS_H
#define BATCHTASKSETTINGS_H

// The processing choices of one batch task: how its photos are merged and how
// the result is tone-mapped. Copied by value into the task rows and into the
// run; it owns its strings and its preset list.

#include <QString>
#include <QStringList>
#include <cstdint>

// Tone mapping of a task (UsePreset).
enum batchToneMapping_t : uint8_t {
    BATCH_TM_SETTINGS_FILE = 0, // the settings file SettingsFn ("Custom")
    BATCH_TM_PRESET = 1,        // the preset PresetName ("Preset")
    BATCH_TM_PRESET_SERIES = 2, // each preset of PresetSeries in turn ("Preset series")
};

// The preset a task falls back to when its own cannot be used.
extern const char *const BATCH_FALLBACK_PRESET; // "default *"

// Most photos one task may hold (the limit of combining tasks by hand).
constexpr int BATCH_MAX_FILES_PER_TASK = 100;

struct batchTaskItemSettings_t {
    bool AutoAlign = false;
    bool AutoLensCorrection = false;
    bool PanoramaMode = false;
    int HdrMethod = 0;
    int TrueHDRselectivity = 0;
    int ManualEVoption = 0; // 0 = not set by hand, else the manual EV entry
    bool EVAEB = false;
    bool EVauto = false;
    int SmartMergeStrength = 0;
    bool Deghost = false;
    int DeghostStrength = 4;
    int DeghostSmoothness = 5;
    bool DeghostRepairOverUnder = false;
    int DeghostBase = 0;
    uint8_t UsePreset = BATCH_TM_PRESET;
    bool ForceDisableAutoClip = false;
    QString SettingsFn;
    QString PresetName;
    QStringList PresetSeries;
    bool SaveHDR = false;
    bool Denoise = false;
    int DenoiseStrength = 2;
    int DenoiseSoftness = 2;

    bool operator==(const batchTaskItemSettings_t &o) const;
    bool operator!=(const batchTaskItemSettings_t &o) const { return !(*this == o); }
};

// The ranges the option controls accept, for the values a task list file
// brings in. Manual EV entries: "-", "0.00" and 24 steps.
constexpr int BATCH_HDR_METHOD_MAX = 2;
// "True HDR", the one method that saves its merged image (SaveHDR).
constexpr int BATCH_HDR_METHOD_TRUE_HDR = 0;
constexpr int BATCH_SELECTIVITY_MAX = 3;
constexpr int BATCH_SELECTIVITY_DEFAULT = 2;
constexpr int BATCH_MANUAL_EV_MAX = 25;
constexpr int BATCH_SMART_MERGE_MAX = 5;
constexpr int BATCH_DEGHOST_STRENGTH_MAX = 9;
constexpr int BATCH_DEGHOST_SMOOTHNESS_MIN = 1;
constexpr int BATCH_DEGHOST_SMOOTHNESS_MAX = 10;
constexpr int BATCH_DEGHOST_BASE_MAX = 1;
constexpr int BATCH_DENOISE_MIN = 1;
constexpr int BATCH_DENOISE_MAX = 10;

#endif // BATCHTASKSETTINGS_H
