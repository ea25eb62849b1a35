# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_ZQINTERPRETER_PATH)/*/*.mk))
