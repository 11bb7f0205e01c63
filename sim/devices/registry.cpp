// The models a hardware file can name: one line each, the name and the factory in its file.
#include "devices/part.h"

namespace sim::devices {

#define TW_MODELS(X)                                                                                         \
    X("button", make_button) /* button.cpp: a push button */                                                 \
    X("switch", make_switch) /* button.cpp: a switch that stays where it is put */                           \
    X("led", make_led)       /* led.cpp */                                                                   \
    X("24lc32", make_24lc32) /* eeprom_24lc.cpp: I2C EEPROMs of the 24LC family */                           \
    X("24lc64", make_24lc64)                                                                                 \
    X("24lc128", make_24lc128)                                                                               \
    X("24lc256", make_24lc256)                                                                               \
    X("24lc512", make_24lc512)                                                                               \
    X("25lc256", make_25lc256) /* eeprom_25lc.cpp: SPI EEPROMs of the 25LC family */                         \
    X("25lc512", make_25lc512)                                                                               \
    X("bmp280", make_bmp280) /* bmp280.cpp: pressure and temperature sensor */                               \
    X("st7789", make_st7789) /* panel_tft.cpp: colour TFT panels on SPI */                                   \
    X("ili9341", make_ili9341)                                                                               \
    X("ssd1306", make_ssd1306) /* panel_oled.cpp: monochrome OLED on I2C */                                  \
    X("sdcard", make_sdcard)   /* sdcard.cpp: an SD memory card in SPI mode */                               \
    X("encoder", make_encoder) /* encoder.cpp: a quadrature rotary encoder with detents */

#define TW_DECLARE(name, factory) std::unique_ptr<Part> factory(Config &config);
TW_MODELS(TW_DECLARE)

const std::vector<Model> &models() {
#define TW_ENTRY(name, factory) {name, factory},
    static const std::vector<Model> table = {TW_MODELS(TW_ENTRY)};
    return table;
}

} // namespace sim::devices
