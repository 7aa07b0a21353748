/*
 * Defines the name of the fallback preset and compares two sets of task choices field by field.
 */
#include "batch/batchTaskSettings.h"

const char *const BATCH_FALLBACK_PRESET = "default *";

// A field added to the struct must be added here too, or sets that differ only in it count as
// equal. Values behind a switched-off option count as well: DenoiseStrength 2 and 3 differ even
// with Denoise off.
bool batchTaskItemSettings_t::operator==(const batchTaskItemSettings_t &o) const
{
    return AutoAlign == o.AutoAlign && AutoLensCorrection == o.AutoLensCorrection
           && PanoramaMode == o.PanoramaMode && HdrMethod == o.HdrMethod
           && TrueHDRselectivity == o.TrueHDRselectivity && ManualEVoption == o.ManualEVoption
           && EVAEB == o.EVAEB && EVauto == o.EVauto && SmartMergeStrength == o.SmartMergeStrength
           && Deghost == o.Deghost && DeghostStrength == o.DeghostStrength
           && DeghostSmoothness == o.DeghostSmoothness && DeghostRepairOverUnder == o.DeghostRepairOverUnder
           && DeghostBase == o.DeghostBase && UsePreset == o.UsePreset
           && ForceDisableAutoClip == o.ForceDisableAutoClip && SettingsFn == o.SettingsFn
           && PresetName == o.PresetName && PresetSeries == o.PresetSeries && SaveHDR == o.SaveHDR
           && Denoise == o.Denoise && DenoiseStrength == o.DenoiseStrength && DenoiseSoftness == o.DenoiseSoftness;
}
