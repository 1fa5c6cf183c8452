//===- native_appkit.mm - AppKit and Core Graphics window layer ----------===//
//
// The only file that talks to AppKit and Core Graphics. It holds the
// process-wide views of the translucent background (one compositor per
// process) and the window's one accessibility element, and nothing else:
// every decision about when to call these operations, and what the
// accessibility system is told, is made by portable code (the compositor,
// the window's accessibility model).
//
// Built without ARC: each owned object below holds exactly one reference,
// taken when it is made and given back with release.
//
//===----------------------------------------------------------------------===//

#if __has_feature(objc_arc)
#error "native_appkit.mm counts its references by hand; build it without ARC"
#endif

#import <AppKit/AppKit.h>
#import <CoreGraphics/CoreGraphics.h>
#include <SDL_syswm.h>

#include "ui/native/native_window.h"

namespace veltra {

namespace {

// The window's own content view (SDL's drawing view); not
// owned: the window and SDL hold it.
NSView* savedContentView = nil;
NSVisualEffectView* effectView = nil;  // owned
NSImageView* imageView = nil;          // owned
NSImage* frameImage = nil;             // owned

// What the accessibility system sees of the window: one progress indicator,
// the child of the view it was last put in (the compositor swaps the
// window's content view), which is kept so that a view the compositor let go
// is still there to take it back from.
NSAccessibilityElement* progressElement = nil;  // owned
NSView* progressHost = nil;                     // owned

NSWindow* asWindow(void* window) {
  return (NSWindow*)window;
}

NSWindow* cocoaWindow(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return nil;
  return info.info.cocoa.window;
}

// The indicator, made and put into the window's content view if it is not
// there yet; it spans the whole view.
void placeProgressElement(NSWindow* window) {
  if (progressElement == nil) {
    progressElement = [[NSAccessibilityElement alloc] init];
    [progressElement setAccessibilityRole:NSAccessibilityProgressIndicatorRole];
    [progressElement setAccessibilityElement:YES];
  }
  NSView* host = [window contentView];
  if (host != progressHost) {
    [progressHost setAccessibilityChildren:nil];
    [progressHost release];
    progressHost = [host retain];
    [progressElement setAccessibilityParent:host];
    // In place of the frame image view's own element: the picture is the
    // indicator.
    [host setAccessibilityChildren:@[ progressElement ]];
  }
  const NSRect frame = host != nil ? [host frame] : NSZeroRect;
  [progressElement
      setAccessibilityFrameInParentSpace:NSMakeRect(0, 0, frame.size.width, frame.size.height)];
}

class AppKitLayer final : public NativeWindowLayer {
 public:
  void* windowHandle(SDL_Window* window) override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return nullptr;
    return (void*)info.info.cocoa.window;
  }

  void installBackground(void* handle) override {
    NSWindow* window = asWindow(handle);
    [window setTitlebarAppearsTransparent:YES];
    [window setStyleMask:[window styleMask] | NSWindowStyleMaskFullSizeContentView];
    savedContentView = [window contentView];
    const NSRect frame = savedContentView != nil ? [savedContentView frame] : NSZeroRect;
    effectView = [[NSVisualEffectView alloc] initWithFrame:frame];
    [effectView setBlendingMode:NSVisualEffectBlendingModeBehindWindow];
    [effectView setState:NSVisualEffectStateFollowsWindowActiveState];
    [effectView setMaterial:NSVisualEffectMaterialPopover];
    [effectView setEmphasized:YES];
    [window setContentView:effectView];
  }

  void restoreWindow(void* handle) override {
    NSWindow* window = asWindow(handle);
    [window setTitlebarAppearsTransparent:NO];
    [window setStyleMask:[window styleMask] & ~NSWindowStyleMaskFullSizeContentView];
    [window setContentView:savedContentView];
    [effectView release];
    effectView = nil;
    [imageView release];
    imageView = nil;
    [frameImage release];
    frameImage = nil;
  }

  void showFrame(void* handle, const std::uint8_t* pixels, int pixelWidth, int pixelHeight,
                 int width, int height) override {
    NSWindow* window = asWindow(handle);
    NSImageView* oldView = imageView;
    NSImage* oldImage = frameImage;

    const size_t rowBytes = static_cast<size_t>(pixelWidth) * 4;
    CGColorSpaceRef colorSpace = CGColorSpaceCreateDeviceRGB();
    // No copy and no release callback: the compositor keeps the pixels alive
    // until the next frame or the restore.
    CGDataProviderRef source = CGDataProviderCreateWithData(
        nullptr, pixels, rowBytes * static_cast<size_t>(pixelHeight), nullptr);
    CGImageRef image = CGImageCreate(pixelWidth, pixelHeight, 8, 32, rowBytes, colorSpace,
                                     static_cast<CGBitmapInfo>(kCGImageAlphaLast), source, nullptr,
                                     true, kCGRenderingIntentDefault);
    frameImage = [[NSImage alloc] initWithCGImage:image size:NSMakeSize(pixelWidth, pixelHeight)];
    CGImageRelease(image);
    CGDataProviderRelease(source);
    CGColorSpaceRelease(colorSpace);

    // On a dense display the image is larger than the view in points; the
    // view's default scaling fits it to the whole window.
    imageView = [[NSImageView alloc] initWithFrame:NSMakeRect(0, 0, width, height)];
    [imageView setImage:frameImage];

    if (oldView != nil) {
      [oldView removeFromSuperview];
      [[window contentView] addSubview:imageView];
      [oldView release];
    } else {
      [[window contentView] addSubview:imageView];
    }
    [oldImage release];
  }

  void setCloseButton(void* handle, bool closable) override {
    NSWindow* window = asWindow(handle);
    NSWindowStyleMask style = [window styleMask] & ~NSWindowStyleMaskClosable;
    if (closable) style |= NSWindowStyleMaskClosable;
    [window setStyleMask:style];
  }

  bool darkAppearance() override {
    if (@available(macOS 10.14, *)) {
      // The application's own appearance, which follows the user's choice in
      // the system settings: outside a drawing pass, the current drawing
      // appearance is usually the light one whatever the user chose. The
      // best match of the two standard names also takes the high-contrast
      // dark appearance for dark. The array and the answer are autoreleased,
      // and outside SDL's event handling no pool may be in place: this one
      // lets them go here.
      @autoreleasepool {
        NSAppearanceName best = [NSApp.effectiveAppearance
            bestMatchFromAppearancesWithNames:@[ NSAppearanceNameAqua, NSAppearanceNameDarkAqua ]];
        return [best isEqualToString:NSAppearanceNameDarkAqua];
      }
    }
    return false;
  }

  void setAccessibleProgress(SDL_Window* sdlWindow, const std::string& label, double value,
                             double minimum, double maximum) override {
    NSWindow* window = cocoaWindow(sdlWindow);
    if (window == nil) return;
    // AppKit may autorelease what it makes of these; outside SDL's event
    // handling no pool may be in place.
    @autoreleasepool {
      placeProgressElement(window);
      NSString* text = [[NSString alloc] initWithUTF8String:label.c_str()];
      [progressElement setAccessibilityLabel:text];
      [text release];
      [progressElement setAccessibilityValue:[NSNumber numberWithDouble:value]];
      [progressElement setAccessibilityMinValue:[NSNumber numberWithDouble:minimum]];
      [progressElement setAccessibilityMaxValue:[NSNumber numberWithDouble:maximum]];
    }
  }

  void postAccessibleValueChanged(SDL_Window*) override {
    if (progressElement == nil) return;
    @autoreleasepool {
      NSAccessibilityPostNotification(progressElement, NSAccessibilityValueChangedNotification);
    }
  }

  void requestAnnouncement(SDL_Window* sdlWindow, const std::string& text,
                           AnnouncementPriority priority) override {
    NSWindow* window = cocoaWindow(sdlWindow);
    if (window == nil) return;
    @autoreleasepool {
      NSString* announcement = [[[NSString alloc] initWithUTF8String:text.c_str()] autorelease];
      if (announcement == nil) return;
      const NSInteger level = priority == AnnouncementPriority::kHigh
                                  ? NSAccessibilityPriorityHigh
                                  : NSAccessibilityPriorityMedium;
      id<NSCopying> keys[] = {NSAccessibilityAnnouncementKey, NSAccessibilityPriorityKey};
      id values[] = {announcement, [NSNumber numberWithInteger:level]};
      NSAccessibilityPostNotificationWithUserInfo(
          window, NSAccessibilityAnnouncementRequestedNotification,
          [NSDictionary dictionaryWithObjects:values forKeys:keys count:2]);
    }
  }

  void removeAccessibleProgress(SDL_Window*) override {
    [progressHost setAccessibilityChildren:nil];
    [progressHost release];
    progressHost = nil;
    [progressElement setAccessibilityParent:nil];
    [progressElement release];
    progressElement = nil;
  }
};

}  // namespace

NativeWindowLayer& systemNativeLayer() {
  static AppKitLayer layer;
  return layer;
}

SDL_Renderer* createWindowRenderer(SDL_Window* window) {
  // Metal, which presents in step with the display and keeps its compiled
  // pipelines in the system's cache from one start to the next.
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
}

}  // namespace veltra
