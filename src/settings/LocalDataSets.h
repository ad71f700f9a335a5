#pragma once
// The names of the local data sets: the class names of their local records,
// which also name their files in the data-set folder.

#include <QString>

namespace vantis::settings {

inline const QString kRootDataSet = QStringLiteral("CVANTISData");
inline const QString kSettingsDataSet = QStringLiteral("CVANTISSettingsData");
inline const QString kInventoryDataSet = QStringLiteral("CSystemInventory");
inline const QString kManagerDataSet = QStringLiteral("CTOLVData");

}  // namespace vantis::settings
