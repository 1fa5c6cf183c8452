// The Core Graphics types, functions and constants that the Mac build uses
// (ui/native/native_appkit.mm), declared with the signatures Apple's
// documentation gives, for the macOS cross-check alone: make_dependencies.py
// makes CoreGraphics.framework of this header and a stub of the symbols
// declared `extern` here. A real Mac compiles against the SDK's own header.
// Each item names its documentation page.
#ifndef VELTRA_CROSS_CHECK_COREGRAPHICS_H
#define VELTRA_CROSS_CHECK_COREGRAPHICS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// https://developer.apple.com/documentation/corefoundation/cgfloat
// (a double on the 64-bit systems the product runs on)
typedef double CGFloat;
// https://developer.apple.com/documentation/corefoundation/cgpoint
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;
// https://developer.apple.com/documentation/corefoundation/cgsize
struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;
// https://developer.apple.com/documentation/corefoundation/cgrect
struct CGRect {
  CGPoint origin;
  CGSize size;
};
typedef struct CGRect CGRect;

// https://developer.apple.com/documentation/coregraphics/cgcolorspace
typedef struct CGColorSpace* CGColorSpaceRef;
// https://developer.apple.com/documentation/coregraphics/cgdataprovider
typedef struct CGDataProvider* CGDataProviderRef;
// https://developer.apple.com/documentation/coregraphics/cgimage
typedef struct CGImage* CGImageRef;

// https://developer.apple.com/documentation/coregraphics/cgbitmapinfo
typedef uint32_t CGBitmapInfo;
// https://developer.apple.com/documentation/coregraphics/cgimagealphainfo
enum CGImageAlphaInfo : uint32_t {
  // https://developer.apple.com/documentation/coregraphics/cgimagealphainfo/last
  kCGImageAlphaLast = 3,
};
typedef enum CGImageAlphaInfo CGImageAlphaInfo;
// https://developer.apple.com/documentation/coregraphics/cgcolorrenderingintent
enum CGColorRenderingIntent : int32_t {
  // https://developer.apple.com/documentation/coregraphics/cgcolorrenderingintent/defaultintent
  kCGRenderingIntentDefault = 0,
};
typedef enum CGColorRenderingIntent CGColorRenderingIntent;

// https://developer.apple.com/documentation/coregraphics/cgcolorspacecreatedevicergb()
extern CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
// https://developer.apple.com/documentation/coregraphics/cgcolorspacerelease
extern void CGColorSpaceRelease(CGColorSpaceRef space);

// https://developer.apple.com/documentation/coregraphics/cgdataproviderreleasedatacallback
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);
// https://developer.apple.com/documentation/coregraphics/cgdataprovider/init(datainfo:data:size:releasedata:)
extern CGDataProviderRef CGDataProviderCreateWithData(
    void* info, const void* data, size_t size, CGDataProviderReleaseDataCallback releaseData);
// https://developer.apple.com/documentation/coregraphics/cgdataproviderrelease
extern void CGDataProviderRelease(CGDataProviderRef provider);

// https://developer.apple.com/documentation/coregraphics/cgimage/init(width:height:bitspercomponent:bitsperpixel:bytesperrow:space:bitmapinfo:provider:decode:shouldinterpolate:intent:)
extern CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent,
                                size_t bitsPerPixel, size_t bytesPerRow, CGColorSpaceRef space,
                                CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                                const CGFloat* decode, bool shouldInterpolate,
                                CGColorRenderingIntent intent);
// https://developer.apple.com/documentation/coregraphics/cgimagerelease
extern void CGImageRelease(CGImageRef image);

#ifdef __cplusplus
}
#endif

#endif  // VELTRA_CROSS_CHECK_COREGRAPHICS_H
