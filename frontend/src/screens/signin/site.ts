// The service's web host, a setting of the program's build (vite.config.ts
// defines it); the sign-in screen blurs a code of its address when the first
// QR flow could not start. The typeof guard keeps the module usable where
// the build setting is not defined.
const webHost = typeof __VANTRO_WEB_HOST__ === "string" ? __VANTRO_WEB_HOST__ : "vantro.example";

export const siteAddress = `https://${webHost}`;
