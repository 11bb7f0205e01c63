/*
 * The USB mass-storage class ("msc_0"): its logical units, each a registered disk (by name) with
 * the SCSI inquiry strings the host is shown. Units are defined at file scope; the class
 * serves every defined unit once it is registered on a device and the device is enabled.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct usbd_msc_lun {
    const char *disk;
    const char *vendor;   // at most 8 characters
    const char *product;  // at most 16 characters
    const char *revision; // at most 4 characters
};

// Adds a unit to the class (done by USBD_DEFINE_MSC_LUN before the application starts).
int usbd_msc_lun_add(const struct usbd_msc_lun *lun);

#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision)                                  \
    static const struct usbd_msc_lun usbd_msc_lun_##id = {disk_name, t_vendor, t_product, t_revision};       \
    __attribute__((used)) static const int usbd_msc_lun_added_##id = usbd_msc_lun_add(&usbd_msc_lun_##id)

#ifdef __cplusplus
}
#endif
